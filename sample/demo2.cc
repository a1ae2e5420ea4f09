// DEMO2: the sample church's fund accounting files.
#include "sample/program.h"

int main(int argc, char** argv) {
  return kova::demo::RunProgram("demo2", kova::dataseed::Group::kFundAccounting, argc, argv);
}
