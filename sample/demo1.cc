// DEMO1: the sample church's membership and donation files.
#include "sample/program.h"

int main(int argc, char** argv) {
  return kova::demo::RunProgram("demo1", kova::dataseed::Group::kMembershipDonation, argc, argv);
}
