-- KestruneRoom in Ardour, run by roundtrip.sh through ardour7-lua with the "None (Dummy)" backend.
-- Stage "create": insert the plug-in between a click generator and a capture processor, check the
-- values Ardour shows, set values, play, save. Stage "reopen": load the session, check the values shown
-- and that it plays as before, and that a bounce starts from silence, both straight away and once the
-- track was switched off and on. Stage "state-only" (LV2): a session saved when the LV2 kept its values
-- in its state alone (no ports) plays as it was saved, and so it does again after a re-save; stage
-- "touch": so it does with controls set to Touch before the plug-in's window was opened. Stage
-- "zero-to-one" (LV2): a session saved when the LV2's ports were in 0..1 plays as saved, also re-saved.
-- Stage "steps": in playback and in a bounce, a step of the decay's lane and one of the mode's land at
-- their points.
-- (The Lua session tool's export crashes Ardour 7.3 now and then, so nothing here exports.)
-- Prints one line per check: PASS, FAIL, or KNOWN (a limitation of the host, described in the line).

local format = os.getenv("KRT_FORMAT") -- "LV2" or "VST3"
local dir = os.getenv("KRT_DIR")
local stage = os.getenv("KRT_STAGE")
local reference = os.getenv("KRT_REFERENCE") -- "state-only": the create stage's capture of the same settings
local rate = 48000

local names = { "mix", "predelay", "decay", "HighCut", "earlyLateMix", "lateSize", "lateCross", "lateModRate",
	"lateModDepth", "RTBassMultiply", "RTXover", "RTHighMultiply", "RTHighXover", "earlySize", "earlyCross",
	"earlyModRate", "earlyModDepth", "earlySend", "diffusion", "type" }
local defaults = { 1, 0.02, 1.9 / 99.9, 7900 / 14900, 0.5, 0.5, 1, 0.45 / 4.95, 0.5, 0.5 / 1.5, 900 / 9900, 0.4 / 0.9,
	7900 / 14900, 29 / 999, 0.1, 0.45 / 4.95, 0, 0, 1, 1 / 12 }
-- "Medium Room", half wet, a 3 s decay; no modulation, so that two renders can be compared.
local settings = { 0.5, 0.1, 2.9 / 99.9, 0.4, 0.3, 0.7, 0.8, 0.2, 0, 0.6, 0.2, 0.6, 0.5, 0.1, 0.3, 0.2, 0, 0.3, 0.7,
	2 / 12 }
-- The parameters' ranges in the units the window shows; the LV2's controls are in these units (its
-- "type" holds the mode's number in the list), the VST3's in 0..1.
local ranges = { { 0, 100 }, { 0, 500 }, { 0.1, 100 }, { 100, 15000 }, { 0, 100 }, { 0, 1 }, { 0, 1 }, { 0.05, 5 },
	{ 0, 1 }, { 0.5, 2 }, { 100, 10000 }, { 0.1, 1 }, { 100, 15000 }, { 1, 1000 }, { 0, 1 }, { 0.05, 5 }, { 0, 1 },
	{ 0, 1 }, { 0, 1 }, { 0, 12 } }
local logarithmic = { decay = true, RTBassMultiply = true, earlySize = true }
local typeIndex = #names

-- What a control of this format shows for a normalised value, and back.
local function shown(k, normalised)
	if format ~= "LV2" then
		return normalised
	end
	local lo, hi = ranges[k][1], ranges[k][2]
	local v = lo + (hi - lo) * normalised
	return k == typeIndex and math.floor(v + 0.5) or v
end
local function normalisedOf(k, value)
	if format ~= "LV2" then
		return value
	end
	return (value - ranges[k][1]) / (ranges[k][2] - ranges[k][1])
end

local failures = 0
local function report(ok, what, limitation)
	if ok then
		print(string.format("PASS %s: %s", format, what))
	elseif limitation then
		print(string.format("KNOWN %s: %s (%s)", format, what, limitation))
	else
		print(string.format("FAIL %s: %s", format, what))
		failures = failures + 1
	end
end

-- The plug-in's twenty controls by parameter index, named after the parameters; for the LV2 also the
-- port each one is.
local function controls(proc)
	local a = proc:to_automatable()
	local found, ports = {}, {}
	for param in a:all_automatable_params():iter() do
		local c = a:automation_control(param, false)
		for k, name in ipairs(names) do
			if c:name() == name then
				found[k], ports[k] = c, param:id()
			end
		end
	end
	return found, ports
end

-- Whether the controls show the given normalised values, in the format's units; the difference is
-- measured in 0..1.
local function shows(proc, expected)
	local cs = controls(proc)
	local count, worst = 0, 0
	for k = 1, #names do
		if cs[k] then
			count = count + 1
			worst = math.max(worst, math.abs(normalisedOf(k, cs[k]:get_value()) - normalisedOf(k, shown(k, expected[k]))))
		end
	end
	return count == #names and worst < 1e-5, string.format("%d of 20 controls, largest difference %.3g", count, worst)
end

-- The LV2's controls in the window's units: each control's range, its default where it starts, and a
-- logarithmic scale where the window's control is skewed.
local function inRealUnits(proc)
	local cs = controls(proc)
	local wrong = {}
	for k = 1, #names do
		local c = cs[k]
		local d = c and c:desc()
		if not d or math.abs(d.lower - ranges[k][1]) > 1e-6 * ranges[k][2] or math.abs(d.upper - ranges[k][2]) > 1e-6 * ranges[k][2]
			or math.abs(d.normal - shown(k, defaults[k])) > 1e-4 * ranges[k][2] or d.logarithmic ~= (logarithmic[names[k]] == true)
			or (k == typeIndex) ~= d.enumeration then
			wrong[#wrong + 1] = names[k]
		end
	end
	return #wrong == 0, #wrong == 0 and "ranges, defaults and scales of all 20" or "wrong: " .. table.concat(wrong, ", ")
end

local function contents(path)
	local f = io.open(path, "rb")
	if not f then
		return nil
	end
	local d = f:read("a")
	f:close()
	return d
end

local function readWav(path)
	local d = contents(path)
	if not d then
		return nil
	end
	local pos, channels, bits, first, bytes = 13
	while pos + 8 <= #d do
		local id, size = d:sub(pos, pos + 3), string.unpack("<I4", d, pos + 4)
		if id == "fmt " then
			channels = string.unpack("<I2", d, pos + 10)
			bits = string.unpack("<I2", d, pos + 22)
		elseif id == "data" then
			first, bytes = pos + 8, size
		end
		pos = pos + 8 + size + (size % 2)
	end
	if not first or bits ~= 32 then
		return nil
	end
	local frames = bytes // (4 * channels)
	local audio = {}
	for c = 1, channels do
		audio[c] = {}
		for i = 1, frames do
			audio[c][i] = string.unpack("<f", d, first + ((i - 1) * channels + c - 1) * 4)
		end
	end
	return audio
end

local function peak(channels, from, to)
	local p = 0
	for _, x in ipairs(channels) do
		for i = from, math.min(to, #x) do
			p = math.max(p, math.abs(x[i]))
		end
	end
	return p
end

local function dB(x)
	return x > 0 and 20 * math.log(x, 10) or -math.huge
end

local function processor(track, name)
	for i = 0, 3 do
		local p = track:nth_plugin(i)
		if not p:isnil() and p:display_name() == name then
			return p
		end
	end
end

-- Rolls the first 1.5 s of the timeline (the click generator clicks at 0.1 s) and returns the two
-- channels after the plug-in, as the capture processor kept them.
local captureFrames = 72000
local function capture(track)
	local shmem = processor(track, "Kestrune Test Capture"):to_insert():plugin(0):to_luaproc():shmem()
	shmem:clear()
	Session:request_locate(0, false, ARDOUR.LocateTransportDisposition.MustRoll, ARDOUR.TransportRequestSource.TRS_UI)
	for _ = 1, 100 do
		ARDOUR.LuaAPI.usleep(50000)
		if shmem:atomic_get_int(0) >= captureFrames then
			break
		end
	end
	Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
	ARDOUR.LuaAPI.usleep(100000)
	if shmem:atomic_get_int(0) < captureFrames then
		return nil
	end
	local kept = shmem:to_float(1):array()
	local audio = { {}, {} }
	for c = 1, 2 do
		for i = 1, captureFrames do
			audio[c][i] = kept[(c - 1) * captureFrames + i]
		end
	end
	return audio
end

local function save(audio, path)
	local parts = {}
	for c = 1, 2 do
		for i = 1, captureFrames do
			parts[#parts + 1] = string.pack("<f", audio[c][i])
		end
	end
	local f = assert(io.open(path, "wb"))
	f:write(table.concat(parts))
	f:close()
end

local function load(path)
	local d = contents(path)
	if not d then
		return nil
	end
	local audio = { {}, {} }
	for c = 1, 2 do
		for i = 1, captureFrames do
			audio[c][i] = string.unpack("<f", d, 1 + ((c - 1) * captureFrames + i - 1) * 4)
		end
	end
	return audio
end

local function difference(a, b)
	local d = 0
	for c = 1, 2 do
		for i = 1, captureFrames do
			d = math.max(d, math.abs(a[c][i] - b[c][i]))
		end
	end
	return d
end

-- The two channels of the bounce called name, from the session's folder.
local function bounced(name)
	local list = io.popen('find "' .. dir .. '/interchange" -name "' .. name .. '%*.wav" | sort')
	local channels = {}
	for path in list:lines() do
		channels[#channels + 1] = readWav(path)[1]
	end
	list:close()
	return #channels == 2 and channels or nil
end

-- The first sample, counted from 1, at which two renders differ by more than the engine's denormal
-- offsets (around 1e-21, which run on in the plug-in while the transport stands).
local function firstDifference(a, b)
	local first
	for c = 1, 2 do
		for i = 1, math.min(#a[c], #b[c], first or math.huge) do
			if math.abs(a[c][i] - b[c][i]) > 1e-9 then
				first = i
				break
			end
		end
	end
	return first
end

AudioEngine:set_backend("None (Dummy)", "", "")

if stage == "create" then
	create_session(dir, "roundtrip", rate)
	local track = Session:new_audio_track(2, 2, nil, 1, "Reverb", ARDOUR.PresentationInfo.max_order,
		ARDOUR.TrackMode.Normal, true, false):front()
	local id = format == "LV2" and "https://kestrunedsp.com/plugins/kestruneroom" or "KestruneRoom"
	local chain = {
		ARDOUR.LuaAPI.new_luaproc(Session, "Kestrune Test Click"),
		ARDOUR.LuaAPI.new_plugin(Session, id, ARDOUR.PluginType[format], ""),
		ARDOUR.LuaAPI.new_luaproc(Session, "Kestrune Test Capture"),
	}
	for i, proc in ipairs(chain) do
		assert(not proc:isnil(), "Ardour does not find processor " .. i .. " (the " .. format .. " plug-in is 2)")
		track:add_processor_by_index(proc, i - 1, nil, true)
	end
	local p = chain[2]
	ARDOUR.LuaAPI.usleep(200000)

	local ok, detail = shows(p, defaults)
	report(ok, "shows the defaults after insert: " .. detail)
	if format == "LV2" then
		-- The plug-in's window writes parameter k to port 29 + k; Ardour's window host (gtk2_ardour, not
		-- in this headless tool) sets the control of the port written, which must be the one of that name.
		local _, ports = controls(p)
		local wrong = 0
		for k = 1, #names do
			if ports[k] ~= 28 + k then
				wrong = wrong + 1
			end
		end
		report(wrong == 0, string.format("the port the plug-in's window writes for each parameter is Ardour's control of that name (%d wrong)", wrong))
		ok, detail = inRealUnits(p)
		report(ok, "the controls are in the window's units: " .. detail)
	end
	local atDefaults = capture(track)
	report(atDefaults ~= nil, "plays at the defaults")

	local cs = controls(p)
	for k = 1, #names do
		if cs[k] then
			cs[k]:set_value(shown(k, settings[k]), PBD.GroupControlDisposition.NoGroup)
		end
	end
	ARDOUR.LuaAPI.usleep(300000) -- property changes reach the plug-in with the next cycles
	ok, detail = shows(p, settings)
	report(ok, "shows the values it set: " .. detail)
	local before = capture(track)
	report(before ~= nil and peak(before, 1, captureFrames) > 0.01, "plays the set values")
	if before and atDefaults then
		save(before, dir .. "/before-save.f32")
		save(atDefaults, dir .. "/defaults.f32")
	end
	Session:save_state("", false, false, false, false, false)
	close_session()
elseif stage == "reopen" then
	load_session(dir, "roundtrip")
	local track = Session:route_by_name("Reverb"):to_track()
	local p = processor(track, "KestruneRoom")
	assert(p, "the reopened session has no KestruneRoom")
	ARDOUR.LuaAPI.usleep(200000)

	local ok, detail = shows(p, settings)
	report(ok, "shows the saved values after reopening: " .. detail)

	local after, before, atDefaults = capture(track), load(dir .. "/before-save.f32"), load(dir .. "/defaults.f32")
	if after and before and atDefaults then
		local restored, changed = difference(after, before), difference(atDefaults, before)
		report(restored < 1e-3 * peak(before, 1, captureFrames) and changed > 0.01,
			string.format("sounds as saved: largest difference %.1f dBFS (the defaults differ by %.1f dBFS)",
				dB(restored), dB(changed)))
	else
		report(false, "plays after reopening")
	end

	-- With the tail of the click still ringing, a bounce of an empty stretch through the plug-in.
	local function bounceStart(name)
		local r = track:bounce_range(10 * rate, 10 * rate + rate // 2, ARDOUR.InterThreadInfo(), p, true, name, false)
		if r:isnil() then
			return nil
		end
		local channels = bounced(name)
		return channels and peak(channels, 1, rate // 20) or nil
	end
	local running = bounceStart("bounce-running")
	report(running and running < 1e-6, string.format("a bounce starts from silence: %.1f dBFS in its first 50 ms",
		dB(running or 1)))
	-- Switching the track off and on deactivates and re-activates its plug-ins (switching a plug-in
	-- alone only bypasses it).
	capture(track)
	track:set_active(false, nil)
	ARDOUR.LuaAPI.usleep(200000)
	track:set_active(true, nil)
	ARDOUR.LuaAPI.usleep(200000)
	local reactivated = bounceStart("bounce-reactivated")
	report(reactivated and reactivated < 1e-6,
		string.format("after switching the track off and on, a bounce starts from silence: %.1f dBFS",
			dB(reactivated or 1)))
	close_session()
elseif stage == "steps" then
	-- The track plays pulses from its playlist (a bounce of a pulse generator); the plug-in's decay and
	-- mode lanes each step once, over the 25 samples between two points (the lanes keep their points
	-- in beats: at 120 bpm one tick is 12.5 samples). A render of the lane against one of the lane held
	-- at its first value: the first sample that differs is where the step landed. In playback (Ardour's
	-- blocks of 1024 here) and in a bounce (blocks of 8192).
	load_session(dir, "roundtrip")
	local track = Session:route_by_name("Reverb"):to_track()
	local p = processor(track, "KestruneRoom")
	assert(p, "the reopened session has no KestruneRoom")
	local pulses = ARDOUR.LuaAPI.new_luaproc(Session, "Kestrune Test Pulses")
	assert(not pulses:isnil(), "Ardour does not find the pulse generator")
	track:add_processor_by_index(pulses, 0, nil, true)
	local source = track:bounce_range(0, captureFrames, ARDOUR.InterThreadInfo(), pulses, true, "steps-source", false)
	assert(not source:isnil(), "no bounce of the pulses")
	track:remove_processor(pulses, nil, true)
	track:playlist():add_region(source, Temporal.timepos_t(0), 1, false, 0, 0, false)

	local renders = {
		playback = function()
			-- From silence: switching the track off and on starts the plug-in again.
			track:set_active(false, nil)
			ARDOUR.LuaAPI.usleep(200000)
			track:set_active(true, nil)
			ARDOUR.LuaAPI.usleep(200000)
			return capture(track)
		end,
		bounce = function(name)
			local r = track:bounce_range(0, captureFrames, ARDOUR.InterThreadInfo(), p, true, name, false)
			return not r:isnil() and bounced(name) or nil
		end,
	}
	-- Ardour 7.3 hands a VST3 the automation it plays outside its process thread, as in a bounce, without
	-- the points' samples: each value at the start of its next block (libs/ardour/vst3_plugin.cc,
	-- VST3Plugin::set_parameter), so the last value of a block of 8192 applies from its start.
	local bounceLimit = format == "VST3" and "Ardour hands a VST3 no sample offsets in a bounce" or nil
	local cs = controls(p)
	-- Each inside Ardour's blocks in playback and in a bounce, far from their starts.
	for _, step in ipairs({ { k = 3, at = 3 * 8192 + 649, to = 0.4 / 99.9 },
		{ k = typeIndex, at = 5 * 8192 + 6140, to = 5 / 12 } }) do
		local lane = cs[step.k]:alist()
		for _, how in ipairs({ "playback", "bounce" }) do
			lane:clear_list()
			lane:add(Temporal.timepos_t(0), shown(step.k, settings[step.k]), false, false)
			lane:add(Temporal.timepos_t(step.at - 25), shown(step.k, settings[step.k]), false, false)
			cs[step.k]:set_automation_state(ARDOUR.AutoState.Play)
			local held = renders[how]("steps-held-" .. names[step.k])
			lane:add(Temporal.timepos_t(step.at), shown(step.k, step.to), false, false)
			local stepped = renders[how]("steps-" .. names[step.k])
			cs[step.k]:set_automation_state(ARDOUR.AutoState.Off)
			local first = held and stepped and peak(held, 1, captureFrames) > 0.01 and firstDifference(held, stepped)
			-- The point is at sample step.at, counted from 0.
			local late = first and (first - 1 - step.at) * 1000 / rate
			report(late and math.abs(late) <= 2,
				string.format("in %s, a step of %s's lane lands %s ms after its point", how, names[step.k],
					late and string.format("%.2f", late) or "nowhere"), how == "bounce" and bounceLimit or nil)
		end
		lane:clear_list()
	end
	close_session()
elseif stage == "touch" or stage == "touch-reopened" then
	-- The session saved without ports, with two controls set to Touch before the plug-in's window was
	-- ever opened: Ardour seeds each empty lane with the value it believes the control holds, the
	-- default, and plays it from then on (AutomationControl::set_automation_state).
	load_session(dir, "roundtrip")
	local track = Session:route_by_name("Reverb"):to_track()
	local p = processor(track, "KestruneRoom")
	assert(p, "the state-only session has no KestruneRoom")
	local cs = controls(p)
	if stage == "touch" then
		for _, k in ipairs({ 1, 3 }) do
			cs[k]:set_automation_state(ARDOUR.AutoState.Touch)
		end
	end
	ARDOUR.LuaAPI.usleep(200000)
	local seeded = 0
	for _, k in ipairs({ 1, 3 }) do
		for e in cs[k]:alist():events():iter() do
			seeded = seeded + (math.abs(normalisedOf(k, e.value) - defaults[k]) < 1e-6 and 1 or 0)
		end
	end
	report(seeded >= 2 and cs[1]:automation_state() == ARDOUR.AutoState.Touch,
		string.format("Touch lanes hold the defaults Ardour believed (%d points)", seeded))
	local after, expected = capture(track), load(reference)
	if after and expected then
		local restored = difference(after, expected)
		report(restored < 1e-3 * peak(expected, 1, captureFrames),
			string.format("%s: a lane of the defaults undoes nothing: largest difference %.1f dBFS",
				stage == "touch" and "Touch set before the window opened" or "saved and reopened", dB(restored)))
	else
		report(false, "plays the session with Touch lanes")
	end
	if stage == "touch" then
		Session:save_state("", false, false, false, false, false)
	end
	close_session()
else
	-- A session saved by an earlier build: "state-only" when the LV2 kept its values in its state alone,
	-- "zero-to-one" when its ports were in 0..1 (with a lane in Play on the 0..1 mix port, holding the
	-- saved value); each also re-saved by this build and reopened.
	local earlier = stage:match("^state%-only") and "a session saved without ports"
		or "a session saved with the ports in 0..1"
	local resaved = stage:match("%-resaved$") ~= nil
	assert(stage:match("^state%-only") or stage:match("^zero%-to%-one"), "no stage " .. stage)
	load_session(dir, "roundtrip")
	local track = Session:route_by_name("Reverb"):to_track()
	local p = processor(track, "KestruneRoom")
	assert(p, "the session has no KestruneRoom")
	ARDOUR.LuaAPI.usleep(200000)
	local after, expected = capture(track), load(reference)
	if after and expected then
		local restored = difference(after, expected)
		report(restored < 1e-3 * peak(expected, 1, captureFrames),
			string.format("%s: sounds as saved: largest difference %.1f dBFS",
				resaved and earlier .. ", re-saved, reopened" or earlier, dB(restored)))
	else
		report(false, "plays " .. earlier)
	end
	local ok, detail = shows(p, settings)
	report(ok, earlier .. " shows its values: " .. detail,
		"a plug-in cannot set its host's controls; they follow the processor once its window is opened")
	if not resaved then
		Session:save_state("", false, false, false, false, false)
	end
	if stage == "zero-to-one" then
		-- Its lane on the hidden 0..1 mix port (port 9) still plays: at 0 it leaves the click dry.
		local a = p:to_automatable()
		for param in a:all_automatable_params():iter() do
			if param:id() == 9 then
				local lane = a:automation_control(param, false):alist()
				lane:clear_list()
				lane:add(Temporal.timepos_t(0), 0.0, false, false)
			end
		end
		capture(track) -- the mix glides to the lane's value; the next run starts there
		local dry = capture(track)
		local click, rest = dry and dry[1][4801] or 0, dry and peak(dry, 4802, captureFrames) or 1
		report(math.abs(click - 0.5) < 1e-3 and rest < 1e-6,
			string.format("its automation of a 0..1 port plays: a lane of mix 0 leaves the click dry (%.4f, then %.1f dBFS)",
				click, dB(rest)))
	end
	close_session()
end
print(string.format("DONE %s %s failures %d", format, stage, failures))
