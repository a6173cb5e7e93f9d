# loop.pl - a counting loop: the same program as loop.rux.
use strict;
use warnings;

sub run {
    my $s = 0;
    my @l;
    for (my $i = 0; $i < 1000000; $i++) {
        $s = ($s + $i * 3) % 1000003;
        if ($i % 1000 == 0) {
            push @l, $s;
        }
    }
    return ($s, scalar @l);
}

print join(" ", run()), "\n";
