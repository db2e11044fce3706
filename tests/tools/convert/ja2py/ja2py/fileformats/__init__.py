# The STI reader of the JA2 community's ja2-open-toolset; the original package also
# loads its SLF module, which needs the "fs" package, so only the STI modules are imported.
