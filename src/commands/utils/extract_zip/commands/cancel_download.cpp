#include "commands/utils/extract_zip/commands/cancel_download.hpp"

#include "lib/operation_flags.hpp"

namespace ql {

void cancel_download(const AppHandle&) { operation_flags().download_cancelled.store(true); }

}  // namespace ql
