#include "common/records/RecordDefaults.hpp"

#include <mutex>

namespace Vantrel {
namespace {

struct Holder {
    std::mutex mutex;
    RecordDefaults values;
};

Holder& holder()
{
    static Holder instance;
    return instance;
}

}  // namespace

void setRecordDefaults(const RecordDefaults& defaults)
{
    Holder& h = holder();
    std::lock_guard lock(h.mutex);
    h.values = defaults;
}

RecordDefaults recordDefaults()
{
    Holder& h = holder();
    std::lock_guard lock(h.mutex);
    return h.values;
}

}  // namespace Vantrel
