// The address sanitizer's defaults for the fuzz targets (ASAN_OPTIONS still
// overrides them). A run frees everything it allocated, and the default
// quarantine of 256 MB makes every allocation of a new run land on memory
// that has left the cache or was handed back to the system, so that page
// faults and cache misses cost a third of a run; 16 MB still holds many runs'
// worth of freed blocks, which is what catching a use after free within a run
// needs.
extern "C" const char *__asan_default_options() {
  return "quarantine_size_mb=16";
}
