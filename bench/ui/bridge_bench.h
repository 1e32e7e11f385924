#pragma once

// The bridge-archives and bridge-delivery sub-commands of zandoric-ui-bench.
int BridgeBenchMain(int argc, char** argv);
