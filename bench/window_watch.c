/* Starts a program on the X display and watches the screen as a user sees it:
 *   window_watch [-f] [-b] QUIET_MS TIMEOUT_MS WX WY WW WH BX BY BW BH COMMAND [ARG...]
 * W... is the rectangle whose last change ends the picture's settling (the window below its
 * login row, where a blinking caret would never settle); B... the body's screenful,
 * without its scroll bar. Every 5 ms the screen is read and each rectangle hashed. When W
 * has not changed for QUIET_MS (with -f: and, once the program has said "window: shown"
 * on stderr, as kvmail does with KVMAIL_DEBUG=window, also "fully shown"; with -b: and B
 * is no longer of one colour, the body has painted), or TIMEOUT_MS has passed, the
 * command's peak memory is read from /proc and the command is ended. Prints, in
 * milliseconds from the start:
 *   settled=T  (the last change of W)
 *   screenful=T  (the first moment B looked as it does in the end)
 *   shown=T fully=T  (when stderr said "window: shown" and "fully shown"; -1: never)
 *   peak_kib=N  (VmHWM of the command's own process, its helper processes not counted)
 *   blank=0|1  (the body's rectangle was of one colour in the end)
 *   timeout=0|1
 * With WINDOW_WATCH_SHOT=FILE the last picture is also written there (binary PPM), to check
 * by eye what "settled" was; with WINDOW_WATCH_LOG=FILE the command's stderr lines and the
 * moments the picture changed, each with its time, are written there (to see where the
 * time went: the start's CLOCK_MONOTONIC in ms on the first line). */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

typedef struct {
  int X, Y, W, H;
} TRect;

typedef struct {
  double Ms;
  uint64_t Watch, Body;
} TFrame;

static double NowMs(const struct timespec* start) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)(t.tv_sec - start->tv_sec) * 1e3 + (double)(t.tv_nsec - start->tv_nsec) / 1e6;
}

// Whether the rectangle is all one colour (a body not painted yet, or an empty one).
static int Blank(XImage* image, TRect r) {
  const uint32_t first =
      *(const uint32_t*)(image->data + (long)r.Y * image->bytes_per_line + (long)r.X * 4) &
      0xffffffu;
  for (int y = r.Y; y < r.Y + r.H && y < image->height; ++y) {
    const uint32_t* row = (const uint32_t*)(image->data + (long)y * image->bytes_per_line);
    for (int x = r.X; x < r.X + r.W && x < image->width; ++x) {
      if ((row[x] & 0xffffffu) != first) return 0;
    }
  }
  return 1;
}

static uint64_t Hash(XImage* image, TRect r) {
  uint64_t h = 1469598103934665603ull;
  for (int y = r.Y; y < r.Y + r.H && y < image->height; ++y) {
    const uint32_t* row = (const uint32_t*)(image->data + (long)y * image->bytes_per_line);
    for (int x = r.X; x < r.X + r.W && x < image->width; ++x) {
      h ^= row[x] & 0xffffffu;
      h *= 1099511628211ull;
    }
  }
  return h;
}

static long PeakKib(pid_t pid) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE* f = fopen(path, "r");
  long kib = -1;
  if (f == NULL) return kib;
  while (fgets(line, sizeof line, f) != NULL) {
    if (strncmp(line, "VmHWM:", 6) == 0) kib = strtol(line + 6, NULL, 10);
  }
  fclose(f);
  return kib;
}

static void WriteShot(Display* display, Window root, const XWindowAttributes* a, const char* path) {
  XImage* image =
      XGetImage(display, root, 0, 0, (unsigned)a->width, (unsigned)a->height, AllPlanes, ZPixmap);
  FILE* f = fopen(path, "wb");
  if (image != NULL && f != NULL) {
    fprintf(f, "P6\n%d %d\n255\n", image->width, image->height);
    for (int y = 0; y < image->height; ++y) {
      const uint32_t* row = (const uint32_t*)(image->data + (long)y * image->bytes_per_line);
      for (int x = 0; x < image->width; ++x) {
        const unsigned char rgb[3] = {(unsigned char)(row[x] >> 16), (unsigned char)(row[x] >> 8),
                                      (unsigned char)row[x]};
        fwrite(rgb, 1, 3, f);
      }
    }
  }
  if (f != NULL) fclose(f);
  if (image != NULL) XDestroyImage(image);
}

int main(int argc, char** argv) {
  int waitFully = 0, waitBody = 0;
  while (argc > 1 && (strcmp(argv[1], "-f") == 0 || strcmp(argv[1], "-b") == 0)) {
    if (argv[1][1] == 'f') waitFully = 1;
    if (argv[1][1] == 'b') waitBody = 1;
    --argc;
    ++argv;
  }
  if (argc < 12) {
    fputs("usage: window_watch QUIET_MS TIMEOUT_MS WX WY WW WH BX BY BW BH COMMAND [ARG...]\n",
          stderr);
    return 2;
  }
  const double quiet = atof(argv[1]), timeout = atof(argv[2]);
  const TRect watch = {atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), atoi(argv[6])};
  const TRect body = {atoi(argv[7]), atoi(argv[8]), atoi(argv[9]), atoi(argv[10])};
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fputs("window_watch: no X display\n", stderr);
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);

  size_t count = 0, capacity = 4096;
  TFrame* frames = malloc(capacity * sizeof *frames);
  if (frames == NULL) return 1;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  int errPipe[2];
  if (pipe(errPipe) != 0) {
    perror("pipe");
    return 1;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    return 1;
  }
  if (pid == 0) {
    dup2(errPipe[1], 2);
    close(errPipe[0]);
    close(errPipe[1]);
    execvp(argv[11], argv + 11);
    perror(argv[11]);
    _exit(127);
  }
  close(errPipe[1]);
  fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
  char err[8192];
  size_t errLength = 0;
  double shown = -1, fully = -1;
  const char* logPath = getenv("WINDOW_WATCH_LOG");
  FILE* log = logPath != NULL && *logPath != '\0' ? fopen(logPath, "w") : NULL;
  if (log != NULL)
    fprintf(log, "start %.3f\n", (double)start.tv_sec * 1e3 + (double)start.tv_nsec / 1e6);
  double lastChange = 0, now = 0;
  int timedOut = 0, exited = 0, bodyBlank = 1;
  for (;;) {
    for (;;) {  // the program's stderr, a line at a time
      const ssize_t n = read(errPipe[0], err + errLength, sizeof err - 1 - errLength);
      if (n <= 0) break;
      errLength += (size_t)n;
      err[errLength] = '\0';
      char* end;
      while ((end = strchr(err, '\n')) != NULL) {
        *end = '\0';
        if (log != NULL) fprintf(log, "%.1f %s\n", NowMs(&start), err);
        if (strstr(err, "window: fully shown") != NULL && fully < 0) fully = NowMs(&start);
        if (strstr(err, "window: shown") != NULL && shown < 0) shown = NowMs(&start);
        errLength -= (size_t)(end + 1 - err);
        memmove(err, end + 1, errLength + 1);
      }
      if (errLength == sizeof err - 1) errLength = 0;  // a line too long to matter
    }
    XImage* image = XGetImage(display, root, 0, 0, (unsigned)attributes.width,
                              (unsigned)attributes.height, AllPlanes, ZPixmap);
    now = NowMs(&start);
    if (image != NULL) {
      const TFrame frame = {now, Hash(image, watch), Hash(image, body)};
      if (count == 0 || frame.Body != frames[count - 1].Body) bodyBlank = Blank(image, body);
      XDestroyImage(image);
      if (count == 0 || frame.Watch != frames[count - 1].Watch ||
          frame.Body != frames[count - 1].Body) {
        if (count == capacity) {
          capacity *= 2;
          TFrame* grown = realloc(frames, capacity * sizeof *frames);
          if (grown == NULL) return 1;
          frames = grown;
        }
        if (count == 0 || frame.Watch != frames[count - 1].Watch) lastChange = now;
        frames[count++] = frame;
      }
    }
    if (waitpid(pid, NULL, WNOHANG) == pid) {
      exited = 1;
      break;
    }
    if (count > 1 && now - lastChange >= quiet && (!waitFully || shown < 0 || fully >= 0) &&
        (!waitBody || !bodyBlank))
      break;
    if (now >= timeout) {
      timedOut = 1;
      break;
    }
    struct timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, NULL);
  }
  const long peak = exited ? -1 : PeakKib(pid);
  const char* shot = getenv("WINDOW_WATCH_SHOT");
  if (shot != NULL && *shot != '\0') WriteShot(display, root, &attributes, shot);
  if (!exited) {
    kill(pid, SIGTERM);
    waitpid(pid, NULL, 0);
  }
  if (log != NULL) {
    for (size_t i = 0; i < count; ++i)
      fprintf(log, "%.1f frame%s%s\n", frames[i].Ms,
              i > 0 && frames[i].Watch != frames[i - 1].Watch ? " window" : "",
              i > 0 && frames[i].Body != frames[i - 1].Body ? " body" : "");
    fclose(log);
  }
  double screenful = -1;
  if (count > 0) {
    const uint64_t final = frames[count - 1].Body;
    for (size_t i = count; i-- > 0 && frames[i].Body == final;) screenful = frames[i].Ms;
  }
  printf("settled=%.1f screenful=%.1f shown=%.1f fully=%.1f peak_kib=%ld blank=%d timeout=%d\n",
         lastChange, screenful, shown, fully, peak, bodyBlank, timedOut);
  free(frames);
  XCloseDisplay(display);
  return exited ? 1 : 0;
}
