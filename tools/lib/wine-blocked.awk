# Reads winedbg's "bt all" and prints, for each thread, where it is blocked:
#   THREAD KIND MODULE FRAME
# MODULE is the innermost module on the thread's stack that is not one of
# Windows' own wait and call primitives (ntdll, kernel32 and their like),
# that is the code that made the wait, and FRAME its return address there.
# KIND says whose that code is:
#   ours  windowplay.dll
#   host  the program being run (HOST, the module name winedbg shows for it)
#   wine  any other module: Wine's own (evr, mf, mfplat, winegstreamer, ...)
#   idle  nothing but the primitives (a pool thread waiting for work)
#   awk -v host=windowplay_host -f wine-blocked.awk BACKTRACES
BEGIN {
  split("ntdll kernelbase kernel32 win32u user32 msvcrt ucrtbase combase ole32 rpcrt4 " \
        "sechost advapi32", names, " ")
  for (i in names) primitive[names[i]] = 1
}

function finish() {
  if (thread == "") return
  kind = module == "" ? "idle" : module == "windowplay" ? "ours" : module == host ? "host" : "wine"
  print thread, kind, (module == "" ? "-" : module), (frame == "" ? "-" : frame)
  thread = ""
}

/^Backtracing for thread / {
  finish()
  thread = $4
  module = ""
  frame = ""
  next
}

# "=>0 0x0000017000dbe4 in ntdll (+0xdbe4) (...)" or
# "  2 0x0000033f248739 audio_renderer_render+0x169(...) [...] in mf (...)"
thread != "" && module == "" && /^(=>)?[[:space:]]*[0-9]+ 0x[0-9a-f]+ / {
  line = $0
  name = ""
  while ((at = index(line, " in ")) > 0) {
    line = substr(line, at + 4)
    split(line, word, /[ (]/)
    name = word[1]
  }
  if (name != "" && !(name in primitive)) {
    module = name
    sub(/^(=>)?[[:space:]]*[0-9]+ /, "", $0)
    frame = $1
  }
}

END { finish() }
