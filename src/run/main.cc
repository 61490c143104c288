// quorl: ground processing of a spinning spacecraft's three-component wave
// instrument, from telemetry to spectral products.
#include "run/driver.h"

int main(int argc, char** argv) { return quorl_main(argc, argv); }
