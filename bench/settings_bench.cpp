// Settings reads on many tasks against a bare hash map under a reader/writer lock.
#include <benchmark/benchmark.h>
