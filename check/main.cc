/*
 * Starts gatetally-check by handing its arguments, name and run_check to run_tool, returning its
 * result.
 */
#include "check/check.h"
#include "tools/tool_main.h"

int main(int argc, char** argv) { return run_tool(argc, argv, "gatetally-check", run_check); }
