// Stands in for libsystemd.so.0 on a machine that has none usable: a
// library of that name without any sd-bus function.
extern "C" int quorin_not_sd_bus() { return 0; }
