-- loop.lua - a counting loop: the same program as loop.rux.
local function run()
    local s = 0
    local l = {}
    for i = 0, 999999 do
        s = (s + i * 3) % 1000003
        if i % 1000 == 0 then
            l[#l + 1] = s
        end
    end
    return s, #l
end

local s, count = run()
print(s .. " " .. count)
