# nbody.pl - double arithmetic: the same program as nbody.rux.
use strict;
use warnings;

sub energy {
    my ($bodies) = @_;
    my $e = 0.0;
    my $n = scalar @$bodies;
    for my $i (0 .. $n - 1) {
        my ($x, $y, $z, $vx, $vy, $vz, $m) = @{ $bodies->[$i] };
        $e += 0.5 * $m * ($vx * $vx + $vy * $vy + $vz * $vz);
        for my $j ($i + 1 .. $n - 1) {
            my ($x2, $y2, $z2, undef, undef, undef, $m2) = @{ $bodies->[$j] };
            my ($dx, $dy, $dz) = ($x - $x2, $y - $y2, $z - $z2);
            $e -= $m * $m2 / sqrt($dx * $dx + $dy * $dy + $dz * $dz);
        }
    }
    return $e;
}

sub advance {
    my ($bodies, $dt, $steps) = @_;
    my $n = scalar @$bodies;
    for (1 .. $steps) {
        for my $i (0 .. $n - 1) {
            my ($x, $y, $z, $vx, $vy, $vz, $m) = @{ $bodies->[$i] };
            for my $j ($i + 1 .. $n - 1) {
                my ($x2, $y2, $z2, $vx2, $vy2, $vz2, $m2) = @{ $bodies->[$j] };
                my ($dx, $dy, $dz) = ($x - $x2, $y - $y2, $z - $z2);
                my $d2 = $dx * $dx + $dy * $dy + $dz * $dz;
                my $mag = $dt / ($d2 * sqrt($d2));
                $vx -= $dx * $m2 * $mag;
                $vy -= $dy * $m2 * $mag;
                $vz -= $dz * $m2 * $mag;
                $vx2 += $dx * $m * $mag;
                $vy2 += $dy * $m * $mag;
                $vz2 += $dz * $m * $mag;
                $bodies->[$j] = [$x2, $y2, $z2, $vx2, $vy2, $vz2, $m2];
            }
            $bodies->[$i] = [$x, $y, $z, $vx, $vy, $vz, $m];
        }
        for my $i (0 .. $n - 1) {
            my ($x, $y, $z, $vx, $vy, $vz, $m) = @{ $bodies->[$i] };
            $bodies->[$i] = [$x + $dt * $vx, $y + $dt * $vy, $z + $dt * $vz, $vx, $vy, $vz, $m];
        }
    }
    return $bodies;
}

my $pi = 3.141592653589793;
my $solar_mass = 4 * $pi * $pi;
my $days_per_year = 365.24;
my $bodies = [
    [0.0, 0.0, 0.0, 0.0, 0.0, 0.0, $solar_mass],
    [4.84143144246472090e+00, -1.16032004402742839e+00, -1.03622044471123109e-01,
     1.66007664274403694e-03 * $days_per_year, 7.69901118419740425e-03 * $days_per_year,
     -6.90460016972063023e-05 * $days_per_year, 9.54791938424326609e-04 * $solar_mass],
    [8.34336671824457987e+00, 4.12479856412430479e+00, -4.03523417114321381e-01,
     -2.76742510726862411e-03 * $days_per_year, 4.99852801234917238e-03 * $days_per_year,
     2.30417297573763929e-05 * $days_per_year, 2.85885980666130812e-04 * $solar_mass],
    [1.28943695621391310e+01, -1.51111514016986312e+01, -2.23307578892655734e-01,
     2.96460137564761618e-03 * $days_per_year, 2.37847173959480950e-03 * $days_per_year,
     -2.96589568540237556e-05 * $days_per_year, 4.36624404335156298e-05 * $solar_mass],
    [1.53796971148509165e+01, -2.59193146099879641e+01, 1.79258772950371181e-01,
     2.68067772490389322e-03 * $days_per_year, 1.62824170038242295e-03 * $days_per_year,
     -9.51592254519715870e-05 * $days_per_year, 5.15138902046611451e-05 * $solar_mass],
];
my $before = energy($bodies);
$bodies = advance($bodies, 0.01, 5000);
printf "%.9f %.9f\n", $before, energy($bodies);
