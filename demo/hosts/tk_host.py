# Plays a file into a Tk frame: space pauses and resumes.
import ctypes
import sys
import tkinter as tk

from windowplay import PLAYING, PLAYER, lib

root = tk.Tk()
# bg="": no background, or Tk paints the frame over a paused picture
# after the <Expose> handler below has repainted it.
video = tk.Frame(root, width=320, height=240, bg="")
video.pack(fill="both", expand=True)

player = PLAYER()
result = lib.letsplayfile(sys.argv[1].encode(), video.winfo_id(), ctypes.byref(player))
if result < 0:
    sys.exit(f"letsplayfile: 0x{result & 0xFFFFFFFF:08X}")

video.bind("<Configure>", lambda e: lib.resize_video(player, e.width, e.height))
video.bind("<Expose>", lambda e: lib.repaint_video(player))


def toggle(event):
    if lib.getstate(player) == PLAYING:
        lib.playbackPause(player)
    else:
        lib.playbackPlay(player)


root.bind("<space>", toggle)
root.mainloop()
