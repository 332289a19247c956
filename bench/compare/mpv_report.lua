-- What mpv tells the bench driver: "wp playing" when playback first starts
-- (the driver times the line's arrival), and at the end its dropped-frame
-- counts: frames the output dropped plus frames the decoder skipped.
local dropped = { vo = 0, dec = 0 }
local started = false
mp.observe_property("frame-drop-count", "number", function(_, v) if v then dropped.vo = v end end)
mp.observe_property("decoder-frame-drop-count", "number", function(_, v) if v then dropped.dec = v end end)
mp.register_event("playback-restart", function()
  if started then return end
  started = true
  io.stdout:write("wp playing 1\n")
  io.stdout:flush()
end)
mp.register_event("shutdown", function()
  io.stdout:write(string.format("wp dropped %d\n", dropped.vo + dropped.dec))
  io.stdout:flush()
end)
