ardour {
	["type"]    = "dsp",
	name        = "Kestrune Test Pulses",
	category    = "Utility",
	license     = "MIT",
	author      = "KestruneRoom tests",
	description = [[A pulse every 50 ms (at 48 kHz), whether or not the transport rolls: the source a bounce is made of.]]
}

local period = 2400
local count = 0

function dsp_ioconfig () return { { audio_in = 2, audio_out = 2 } } end

function dsp_run (ins, outs, n_samples)
	for c = 1, #outs do
		if ins[c] ~= outs[c] then ARDOUR.DSP.copy_vector (outs[c], ins[c], n_samples) end
	end
	for i = 1, n_samples do
		if count % period == 0 then
			for c = 1, #outs do outs[c]:array ()[i] = outs[c]:array ()[i] + 0.5 end
		end
		count = count + 1
	end
end
