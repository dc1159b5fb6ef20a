#pragma once
#include <QString>

namespace lumitune {

// $XDG_DATA_HOME/lumitune (~/.local/share/lumitune), made when missing: favlist.txt, config.txt.
QString DocumentsDirectory();
// $XDG_CACHE_HOME/lumitune/urlcache (~/.cache/lumitune/urlcache), made when missing: the URL cache.
QString UrlCacheDirectory();
// $XDG_CACHE_HOME/lumitune/covers, made when missing: covers as files, for the desktop's media controls.
QString CoverArtDirectory();

}  // namespace lumitune
