-- Prints mpv's dropped-frame counts for the bench driver when mpv ends:
-- frames the output dropped plus frames the decoder skipped.
local dropped = { vo = 0, dec = 0 }
mp.observe_property("frame-drop-count", "number", function(_, v) if v then dropped.vo = v end end)
mp.observe_property("decoder-frame-drop-count", "number", function(_, v) if v then dropped.dec = v end end)
mp.register_event("shutdown", function()
  io.stdout:write(string.format("wp dropped %d\n", dropped.vo + dropped.dec))
  io.stdout:flush()
end)
