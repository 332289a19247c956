/* Plays the files named on its command line one after another: the next
 * when one ends, a failure reported with its code. No window: sound, and a
 * picture that goes nowhere. The exit status is the number of failures. */
#include <pthread.h>
#include <stdio.h>
#include <windowplay.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t over = PTHREAD_COND_INITIALIZER;
static windowplay_status last; /* the status that ended the current file */
static int done;

/* On a thread of the library's, after each change: only the end of the
 * file, or its failure, wakes the main thread. */
static void WINDOWPLAY_CALL on_status(CPlayer* player, void* context) {
  windowplay_status status = {.size = sizeof status};
  if (WINDOWPLAY_FAILED(getStatus(player, &status))) return;
  if (status.cause != WINDOWPLAY_CAUSE_ENDED && status.cause != WINDOWPLAY_CAUSE_FAILED) return;
  pthread_mutex_lock(&lock);
  last = status;
  done = 1;
  pthread_cond_signal(&over);
  pthread_mutex_unlock(&lock);
}

int main(int argc, char** argv) {
  int failures = 0;
  for (int i = 1; i < argc; ++i) {
    CPlayer* player = NULL;
    windowplay_result r = letsplayfile(argv[i], NULL, &player);
    if (WINDOWPLAY_FAILED(r)) {
      printf("%s: not opened, 0x%08X\n", argv[i], (unsigned)r);
      failures++;
      continue;
    }
    pthread_mutex_lock(&lock);
    done = 0;
    pthread_mutex_unlock(&lock);
    setStatusCallback(player, on_status, NULL);
    pthread_mutex_lock(&lock);
    while (!done) pthread_cond_wait(&over, &lock);
    windowplay_status status = last;
    pthread_mutex_unlock(&lock);
    if (status.cause == WINDOWPLAY_CAUSE_FAILED) {
      printf("%s: failed, 0x%08X\n", argv[i], (unsigned)status.error);
      failures++;
    } else {
      printf("%s: played to its end\n", argv[i]);
    }
    /* Once it returns, on_status is not running and is never called again. */
    playbackClose(player);
  }
  return failures;
}
