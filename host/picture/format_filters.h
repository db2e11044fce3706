// The file dialogs' lists of formats, built once from what the plug-ins declare and kept as
// data: each toolkit turns them into its own filter form.
#pragma once

#include <string>
#include <vector>

#include "plugin_api/kestel_plugin.h"

namespace kestel {

class PicPlugins;

struct FormatFilter {
  std::string name;      // "STI", "All supported files"
  std::string patterns;  // as the plug-ins give masks: ';' between (and after) patterns
  bool namesPatterns = false;  // the entry's label repeats its patterns: "STI (*.sti)"
};

// The open dialog's entries: "All supported files" with every format entry's mask followed by
// ';' (in registry order, one per entry, masks repeated as often as they are declared), then
// one entry per format entry, then "All files" with "*.*".
// No registry (none loaded yet) gives the first and last entry alone.
std::vector<FormatFilter> OpenFilters(const PicPlugins* plugins);
// A picture's own format in the save dialog: its mask as name and pattern.
FormatFilter MaskFilter(const FormatInfo& info);
// The filters as one text of label|patterns pairs joined by '|':
// "All supported files|*.sti;|STI (*.sti)|*.sti|All files (*.*)|*.*".
std::string FilterText(const std::vector<FormatFilter>& filters);

}  // namespace kestel
