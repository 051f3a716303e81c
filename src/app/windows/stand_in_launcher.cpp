// Stands in for the launcher's Windows executable until the window host is built: a GUI program that
// shows nothing and ends after a while (or when asked to close).
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  ::Sleep(20'000);
  return 0;
}
