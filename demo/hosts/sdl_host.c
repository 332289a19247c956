/* Plays a file into an SDL2 window: space pauses and resumes. */
#include <SDL.h>
#include <SDL_syswm.h>
#include <stdint.h>
#include <stdio.h>
#include <windowplay.h>

int main(int argc, char** argv) {
  if (argc != 2 || SDL_Init(SDL_INIT_VIDEO) != 0) return 2;
  /* No renderer on this window: the picture is the library's. */
  SDL_Window* window = SDL_CreateWindow("windowplay", SDL_WINDOWPOS_UNDEFINED,
                                        SDL_WINDOWPOS_UNDEFINED, 320, 240, SDL_WINDOW_RESIZABLE);
  SDL_SysWMinfo wm;
  /* SDL_GetWindowWMInfo checks this version, so it must be filled in before the call. */
  SDL_VERSION(&wm.version);
  /* The id passed on below is an X11 one, so a window from another backend, such as Wayland, ends
     the program here. */
  if (!window || !SDL_GetWindowWMInfo(window, &wm) || wm.subsystem != SDL_SYSWM_X11) return 1;
  CPlayer* player = NULL;
  windowplay_window id = (windowplay_window)(uintptr_t)wm.info.x11.window;
  windowplay_result r = letsplayfile(argv[1], id, &player);
  if (WINDOWPLAY_FAILED(r)) {
    fprintf(stderr, "letsplayfile: 0x%08X\n", (unsigned)r);
    return 1;
  }
  SDL_Event e;
  /* SDL_WaitEvent returns 0 on an error, which ends the loop just as SDL_QUIT does. */
  while (SDL_WaitEvent(&e) && e.type != SDL_QUIT) {
    /* For this event data1 and data2 are the new width and height, whether the user or the program
       changed the size. */
    if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
      resize_video(player, e.window.data1, e.window.data2);
    else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED)
      repaint_video(player);
    else if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_SPACE)
      getstate(player) == WINDOWPLAY_STATE_PLAYING ? playbackPause(player) : playbackPlay(player);
  }
  SDL_Quit();
  return 0;
}
