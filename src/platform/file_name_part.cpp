/*
 * Returns a path's text after its last separator, with the separator set chosen per platform.
 */
#include "platform/file_name_part.h"

namespace inkory {

std::string fileNamePart(const std::string &path)
{
#ifdef _WIN32
  const auto cut = path.find_last_of("\\/:");
#else
  const auto cut = path.find_last_of('/');
#endif
  // With no separator the whole path comes back; a trailing separator gives an empty name.
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace inkory
