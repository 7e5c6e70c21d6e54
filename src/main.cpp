/*
 * Hands the command line to runMain and returns its result.
 */
#include "driver.hpp"

int main(int argc, char** argv) {
  return turtles::runMain(argc, argv);
}
