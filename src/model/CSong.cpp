#include "model/CSong.h"

namespace lumitune {

CSong::CSong() = default;

}  // namespace lumitune
