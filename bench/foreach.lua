-- foreach.lua - loops over lists: the same program as foreach.rux.
local function run()
    local l = {}
    for i = 0, 199999 do
        l[#l + 1] = i
    end
    local s = 0
    local m
    for n = 1, 10 do
        for _, x in ipairs(l) do
            s = (s + x) % 1000003
        end
        for k = 1, #l, 2 do
            s = (s + l[k] - l[k + 1]) % 1000003
        end
        for k = 1, #l do
            s = (s + l[k] * l[k]) % 1000003
        end
        m = {}
        for k, x in ipairs(l) do
            m[k] = x & 7
        end
    end
    return s, #m
end

local s, count = run()
print(s .. " " .. count)
