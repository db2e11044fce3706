/*
 * Builds the file dialogs' filter entries from the formats the plug-ins declare, and flattens such
 * a list into one text. OpenFilters gathers masks into its first entry while appending one entry
 * per format.
 */
#include "host/picture/format_filters.h"

#include "host/picture/picplugins.h"
#include "platform/bytes.h"

namespace kestel {

std::vector<FormatFilter> OpenFilters(const PicPlugins* plugins) {
  std::vector<FormatFilter> filters{{"All supported files", "", false}};
  for (int32_t p = 0; plugins && p < plugins->count(); ++p) {
    FormatInfo info{};
    // Entries are asked for from 0 until GetFormatInfo refuses one, which moves on to the next
    // plug-in.
    for (int32_t entry = 0; plugins->GetFormatInfo(p, entry, &info); ++entry) {
      const std::string mask = text_field(info.Mask, sizeof info.Mask);
      filters.front().patterns += mask + ";";
      filters.push_back({text_field(info.FormatName, sizeof info.FormatName), mask, true});
    }
  }
  filters.push_back({"All files", "*.*", true});
  return filters;
}

FormatFilter MaskFilter(const FormatInfo& info) {
  const std::string mask = text_field(info.Mask, sizeof info.Mask);
  return {mask, mask, false};
}

std::string FilterText(const std::vector<FormatFilter>& filters) {
  std::string text;
  for (const FormatFilter& f : filters) {
    if (!text.empty()) text += "|";
    text += f.name + (f.namesPatterns ? " (" + f.patterns + ")" : std::string()) + "|" + f.patterns;
  }
  return text;
}

}  // namespace kestel
