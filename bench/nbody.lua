-- nbody.lua - double arithmetic: the same program as nbody.rux.
local sqrt = math.sqrt

local function energy(bodies)
    local e = 0.0
    local n = #bodies
    for i = 1, n do
        local x, y, z, vx, vy, vz, m = table.unpack(bodies[i])
        e = e + 0.5 * m * (vx * vx + vy * vy + vz * vz)
        for j = i + 1, n do
            local x2, y2, z2, _, _, _, m2 = table.unpack(bodies[j])
            local dx, dy, dz = x - x2, y - y2, z - z2
            e = e - m * m2 / sqrt(dx * dx + dy * dy + dz * dz)
        end
    end
    return e
end

local function advance(bodies, dt, steps)
    local n = #bodies
    for _ = 1, steps do
        for i = 1, n do
            local x, y, z, vx, vy, vz, m = table.unpack(bodies[i])
            for j = i + 1, n do
                local x2, y2, z2, vx2, vy2, vz2, m2 = table.unpack(bodies[j])
                local dx, dy, dz = x - x2, y - y2, z - z2
                local d2 = dx * dx + dy * dy + dz * dz
                local mag = dt / (d2 * sqrt(d2))
                vx = vx - dx * m2 * mag
                vy = vy - dy * m2 * mag
                vz = vz - dz * m2 * mag
                vx2 = vx2 + dx * m * mag
                vy2 = vy2 + dy * m * mag
                vz2 = vz2 + dz * m * mag
                bodies[j] = {x2, y2, z2, vx2, vy2, vz2, m2}
            end
            bodies[i] = {x, y, z, vx, vy, vz, m}
        end
        for i = 1, n do
            local x, y, z, vx, vy, vz, m = table.unpack(bodies[i])
            bodies[i] = {x + dt * vx, y + dt * vy, z + dt * vz, vx, vy, vz, m}
        end
    end
    return bodies
end

local pi = 3.141592653589793
local solarMass = 4 * pi * pi
local daysPerYear = 365.24
local bodies = {
    {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, solarMass},
    {4.84143144246472090e+00, -1.16032004402742839e+00, -1.03622044471123109e-01,
     1.66007664274403694e-03 * daysPerYear, 7.69901118419740425e-03 * daysPerYear,
     -6.90460016972063023e-05 * daysPerYear, 9.54791938424326609e-04 * solarMass},
    {8.34336671824457987e+00, 4.12479856412430479e+00, -4.03523417114321381e-01,
     -2.76742510726862411e-03 * daysPerYear, 4.99852801234917238e-03 * daysPerYear,
     2.30417297573763929e-05 * daysPerYear, 2.85885980666130812e-04 * solarMass},
    {1.28943695621391310e+01, -1.51111514016986312e+01, -2.23307578892655734e-01,
     2.96460137564761618e-03 * daysPerYear, 2.37847173959480950e-03 * daysPerYear,
     -2.96589568540237556e-05 * daysPerYear, 4.36624404335156298e-05 * solarMass},
    {1.53796971148509165e+01, -2.59193146099879641e+01, 1.79258772950371181e-01,
     2.68067772490389322e-03 * daysPerYear, 1.62824170038242295e-03 * daysPerYear,
     -9.51592254519715870e-05 * daysPerYear, 5.15138902046611451e-05 * solarMass},
}
local before = energy(bodies)
bodies = advance(bodies, 0.01, 5000)
print(string.format("%.9f %.9f", before, energy(bodies)))
