-- Shared helpers of the unit scripts: vectors and the movement loops that a
-- unit's coroutine runs, one movement command per frame.

Vector = {}
Vector.__index = Vector

function Vector.new(x, y, z)
    return setmetatable({x or 0, y or 0, z or 0}, Vector)
end

function Vector.__add(a, b) return Vector.new(a[1] + b[1], a[2] + b[2], a[3] + b[3]) end
function Vector.__sub(a, b) return Vector.new(a[1] - b[1], a[2] - b[2], a[3] - b[3]) end
function Vector.__mul(a, s) return Vector.new(a[1] * s, a[2] * s, a[3] * s) end
function Vector.__tostring(a) return string.format("(%.1f, %.1f, %.1f)", a[1], a[2], a[3]) end

function Vector:Length()
    return math.sqrt(self[1] * self[1] + self[2] * self[2] + self[3] * self[3])
end

function Vector:Distance2D(other)
    local dx, dy = self[1] - other[1], self[2] - other[2]
    return math.sqrt(dx * dx + dy * dy)
end

-- A random number in [a, b).
function RandomRange(a, b)
    return a + (b - a) * math.random()
end

-- The position of a marker object of the scene, or nil.
function MarkerPosition(name)
    if not MainScene:HasObject(name) then
        return nil
    end
    local object = MainScene:GetObject(name)
    return object and object:GetPosition()
end

-- Yields once: the unit's turn for this frame is over.
function Unit:Continue()
    coroutine.yield()
end

function Unit:Wait(seconds)
    local untilTime = Proxy:GetTime() + seconds
    repeat
        coroutine.yield()
    until Proxy:GetTime() >= untilTime
end

function Unit:Play(clip)
    if not self:IsAnimationStarted(clip) or self.clip ~= clip then
        self:StartUnblockedAnimation(clip, -1, true, false)
        self.clip = clip
    end
end

-- Walks straight to a point, one step a frame, until it is reached.
function Unit:WalkTo(point)
    self:Play("Walk")
    repeat
        self:MoveTo(point[1], point[2], point[3])
        coroutine.yield()
    until self:OnPosition()
end

-- Goes to a point over the walk net where there is one (the way round
-- whatever stands between), straight where there is none.
function Unit:GoTo(point)
    if not self:BuildPath(point[1], point[2], point[3]) then
        return self:WalkTo(point)
    end
    self:Play("Walk")
    repeat
        self:FollowPath(point[1], point[2], point[3])
        coroutine.yield()
    until self:OnPosition()
end

-- Swims or walks round a centre to a point, one step a frame.
function Unit:RoundTo(centre, point)
    repeat
        self:FollowRoundPathPos(centre[1], centre[2], centre[3], point[1], point[2], point[3])
        coroutine.yield()
    until self:OnPosition()
end

-- Walks on along the current path to its end.
function Unit:WalkToEnd()
    self:Play("Walk")
    repeat
        self:Move()
        coroutine.yield()
    until self:OnPosition()
end

-- Leaves the current path on a curve that joins the named path the blend
-- length further on, and walks on along that path from there. False when
-- there is no such path to join.
function Unit:JoinPath(name, blend)
    local at = self:BuildIntermediatePath(name, blend)
    if not at then
        return false
    end
    self:WalkToEnd()
    self:SetCustomPath(name)
    return self:SetPositionOnPath(at)
end

-- Turns on the spot until the unit faces the point.
function Unit:TurnTowards(point)
    for i = 1, 120 do
        if self:TurnToPosition(point[1], point[2], point[3]) then
            return
        end
        coroutine.yield()
    end
end

-- Turns to the nearest unit and stands a while, as people stop to talk.
function Unit:Chat(seconds)
    local other = self:GetNearestUnit()
    self:Play("Animation")
    if other then
        self:TurnTowards(other:GetPosition())
    end
    self:Wait(seconds)
end
