# foreach.pl - loops over lists: the same program as foreach.rux.
use strict;
use warnings;

sub run {
    my @l;
    for (my $i = 0; $i < 200000; $i++) {
        push @l, $i;
    }
    my $s = 0;
    my @m;
    for (my $n = 0; $n < 10; $n++) {
        foreach my $x (@l) {
            $s = ($s + $x) % 1000003;
        }
        for (my $k = 0; $k < @l; $k += 2) {
            $s = ($s + $l[$k] - $l[$k + 1]) % 1000003;
        }
        for (my $k = 0; $k < @l; $k++) {
            $s = ($s + $l[$k] * $l[$k]) % 1000003;
        }
        @m = map { $_ & 7 } @l;
    }
    return ($s, scalar @m);
}

print join(" ", run()), "\n";
