-- The villagers' day and the ducks on the pond. Every unit runs one of the
-- behaviours below in its own coroutine: an endless loop that gives one
-- movement command per frame and yields.

-- Person key (object names), name shown to the tuning ("OrigName"), and
-- the behaviour.
People = {
    {"Miller_stand01", "Miller_stand01", "Worker"},
    {"Miller_sitting01", "Miller_sitting01", "Sitter"},
    {"Miller_balcony01", "Miller_balcony01", "Worker"},
    {"Woodcutter01", "Woodcutter01", "Worker"},
    {"Mower01", "Mower01", "Worker"},
    {"Peasant_woman_pitchfork01", "Peasant woman_pitchfork01", "Worker"},
    {"Peasant_woman01_sweep01", "Peasant woman01_sweep01", "Worker"},
    {"Fisherman01", "Fisherman01", "Worker"},
    {"Peasant01_carry01", "Peasant01_carry01", "Carrier"},
    {"Peasant01_walk01", "Peasant01_walk01", "Walker"},
    {"Peasant02_carry01", "Peasant02_carry01", "Carrier"},
    {"Peasant02_walk01", "Peasant02_walk01", "Walker"},
    {"Miller_carry01", "Miller_carry01", "Carrier"},
    {"Miller_walk01", "Miller_walk01", "Walker"},
    {"Peasant_woman01_walk01", "Peasant woman01_walk01", "Walker"},
    {"Peasant_woman01_carry01", "Peasant woman01_carry01", "Carrier"},
    {"Peasant_woman02_walk01", "Peasant woman02_walk01", "Walker"},
    {"Peasant_woman02_carry01", "Peasant woman02_carry01", "Carrier"},
}

Ducks = 6
Walkers = 0

function lua_Proxy:Init()
    self:GetScene()
end

function lua_Proxy:Render()
end

local function BuildPathFromMarkers(pathName, prefix, loop)
    local count = 0
    while true do
        local p = MarkerPosition(string.format("%s%02d", prefix, count + 1))
        if not p then
            break
        end
        Manager:AddCustomPathPoint(p[1], p[2], p[3])
        count = count + 1
    end
    if count >= 2 then
        if loop then
            local p = MarkerPosition(string.format("%s%02d", prefix, 1))
            Manager:AddCustomPathPoint(p[1], p[2], p[3])
        end
        Manager:BuildCustomPath(pathName, "Polyline")
        Manager:SetPathLoop(pathName, loop)
    end
    return count
end

local function AddPerson(entry)
    local name, origName, behaviour = entry[1], entry[2], entry[3]
    if not UnitScene:GetGeomObject(name) then
        _ToLog("Units.lua: no villager " .. name)
        return
    end
    -- The figures skin on the card; their materials use the skinned effect.
    local geom = UnitScene:GetGeomObject(name)
    geom:SetEnableHardwareSkinning(true)
    geom:EnableAmbient(false, true)
    for i = 0, geom:GetNumMeshes() - 1 do
        local material = geom:GetMesh(i):GetMaterial()
        if material then
            material:SetEffectNameTemplate("DiffuseSkin")
        end
    end
    local unit = Manager:AddUnit(name .. "_Dummy01", name, "_" .. name, behaviour)
    if not unit then
        return
    end
    unit:SetVariable("OrigName", origName)
    local bone = name .. "_Bip01"
    unit:AddSkeletalAnimation("Walk", bone, name, 10, 40)
    unit:AddSkeletalAnimation("Run", bone, name, 50, 70)
    unit:AddSkeletalAnimation("Animation", bone, name, 80, 140)
    unit:AddSkeletalAnimation("Work", bone, name, 140, 210)
    -- People pass through each other rather than dance around: a negative
    -- radius keeps them out of the collision tests.
    unit:SetRadius(-100)
    unit:SetRotationSpeed(360)
    unit:SetUsageFrustumCulling(false)
    unit.home = unit:GetPosition()
    if behaviour == "Walker" then
        Walkers = Walkers + 1
        unit.lane = Walkers
    end
end

function UnitManager:Init()
    MainScene = Proxy:GetScene()
    BuildPathFromMarkers("Yard", "UnitsPath_Yard", true)
    BankMarkers = BuildPathFromMarkers("Bank", "UnitsPath_Bank", false)
    for _, entry in ipairs(People) do
        AddPerson(entry)
    end
    for i = 1, Ducks do
        local name = string.format("Duck%02d", i)
        if UnitScene:GetGeomObject(name) then
            local duck = Manager:AddUnit(name .. "_Dummy01", name, "_" .. name, "Duck")
            if duck then
                duck:SetSpeed(RandomRange(3, 5))
                duck:SetMaxSpeed(RandomRange(3, 5))
                duck:SetMinSpeed(0.5)
                duck:SetAccelerationDist(6)
                duck:SetDecelerationDist(10)
                duck:SetUseAcceleration(true)
                duck:SetRotationSpeed(120)
                duck.home = duck:GetPosition()
            end
        end
    end
    PondCentre = MarkerPosition("UnitsPond_Centre")
end

-- Work at the spot, now and then step aside and come back.
function Unit:Worker()
    local home = self.home
    local side = Vector.new(home[1] + RandomRange(-14, 14), home[2] + RandomRange(-14, 14), home[3])
    self:Wait(RandomRange(0, 0.5))
    while true do
        self:Play("Work")
        self:Wait(RandomRange(6, 12))
        self:WalkTo(side)
        self:Play("Animation")
        self:Wait(RandomRange(2, 4))
        self:Play("Work")
        self:Wait(RandomRange(5, 9))
        self:WalkTo(home)
    end
end

-- Sits, stands up for a short walk to stretch the legs, sits again.
function Unit:Sitter()
    local home = self.home
    local away = Vector.new(home[1] + 12, home[2] - 8, home[3])
    while true do
        self:Play("Work")
        self:Wait(RandomRange(8, 14))
        self:WalkTo(away)
        self:Chat(RandomRange(2, 4))
        self:WalkTo(home)
    end
end

-- Carries the load between the mill door and the woodpile.
function Unit:Carrier()
    local home = self.home
    local mill = MarkerPosition("UnitsSpot_Miller_stand01") or home
    local there = Vector.new(mill[1] + RandomRange(-10, 10), mill[2] - RandomRange(4, 10), mill[3])
    while true do
        self:GoTo(there)
        self:Play("Animation")
        self:Wait(RandomRange(1, 3))
        self:GoTo(home)
        self:Play("Animation")
        self:Wait(RandomRange(1, 3))
    end
end

-- From the yard down the bank to the pond, a look at the water, and back
-- up the bank, marker by marker, to the yard.
function Unit:Detour(yard)
    if not self:JoinPath("Bank", 8) then
        return
    end
    self:WalkToEnd()
    if PondCentre then
        self:Play("Animation")
        self:TurnTowards(PondCentre)
        self:Wait(RandomRange(3, 6))
    end
    for i = BankMarkers - 1, 1, -1 do
        self:WalkTo(MarkerPosition(string.format("UnitsPath_Bank%02d", i)))
    end
    self:SetCustomPath("Bank")
    self:SetPositionOnPath(0)
    self:JoinPath(yard, 8)
    self:SetPathLoop(true)
    self:Play("Walk")
end

-- Walks round the mill yard and stops now and then to talk; passing the
-- head of the bank path, now and then goes down to the pond.
function Unit:Walker()
    local path = Manager:GetCustomPathLength("Yard") > 0 and "Yard" or nil
    if not path then
        while true do
            self:Worker()
        end
    end
    self:SetCustomPath(path)
    self:SetPathLoop(true)
    local length = Manager:GetCustomPathLength(path)
    self:SetPositionOnPath(length * (self.lane or 1) / 6)
    local minWait = Proxy:GetCtrlValue("Units.WalkingUnitWaitTimeMin") or 60
    local maxWait = Proxy:GetCtrlValue("Units.WalkingUnitWaitTimeMax") or 120
    if maxWait < minWait then
        maxWait = minWait
    end
    local bankHead = BankMarkers >= 2 and MarkerPosition("UnitsPath_Bank01")
    local ready = false
    while true do
        -- The stretch between two stops is a fraction of the wait times,
        -- so that the yard sees people meet.
        local untilTime = Proxy:GetTime() + RandomRange(minWait, maxWait) / 6
        self:Play("Walk")
        repeat
            self:Move()
            coroutine.yield()
            if bankHead then
                local near = self:GetPosition():Distance2D(bankHead) < 20
                if near and ready and math.random() < 0.5 then
                    self:Detour(path)
                end
                ready = not near
            end
        until Proxy:GetTime() >= untilTime
        self:Chat(RandomRange(3, 6))
    end
end

-- Paddles from one place on the pond to another and rests between.
function Unit:Duck()
    local centre = PondCentre or self.home
    while true do
        local a = RandomRange(0, 2 * math.pi)
        local r = RandomRange(10, 70)
        local target = Vector.new(centre[1] + r * math.cos(a), centre[2] + r * math.sin(a), centre[3])
        -- Round the middle of the pond, slowing before each stop.
        self:RoundTo(centre, target)
        self:Wait(RandomRange(1, 4))
    end
end
