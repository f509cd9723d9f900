#include <cstdio>

#include "platform/platform.h"
#include "viewer/view.h"

// A terminal here is one that carries out escape sequences: a Windows
// console without them gets neither colours nor screen clears.
int main(int argc, char** argv) {
  begin_console_output();
  const int status = run_viewer(argc, argv, output_has_colour(), stdin, stdout, stderr);
  end_console_output();
  return status;
}
