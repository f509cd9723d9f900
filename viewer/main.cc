#include <cstdio>

#include "platform/platform.h"
#include "viewer/view.h"

int main(int argc, char** argv) {
  return run_viewer(argc, argv, output_is_terminal(), stdin, stdout, stderr);
}
