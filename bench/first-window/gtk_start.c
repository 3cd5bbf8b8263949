/* GTK's own start-up, for comparison: dlopen of libgtk-3.so.0 and
   gtk_init_check on the display, as the installer does them; prints the two
   times in milliseconds. */
#include <dlfcn.h>
#include <stdio.h>
#include <time.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(void) {
  double t0 = now_ms();
  void* gtk = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!gtk) return 1;
  double t1 = now_ms();
  int (*init_check)(int*, char***) = (int (*)(int*, char***))dlsym(gtk, "gtk_init_check");
  if (!init_check || !init_check(NULL, NULL)) return 2;
  double t2 = now_ms();
  printf("%.3f %.3f\n", t1 - t0, t2 - t1);
  return 0;
}
