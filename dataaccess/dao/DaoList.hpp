#pragma once

#include "dataaccess/dao/DAO.hpp"

namespace Vantrel {

template <class View, class Rec>
DaoResult DAO::listViews(std::optional<std::uint32_t> total, Paging paging,
                         const std::function<std::string(const std::string& key)>& scopeOf,
                         std::uint32_t page, std::uint32_t size, int& sort, std::uint32_t& pageCount,
                         std::vector<View>& out, const ListSpec<View, Rec>& spec)
{
    pageCount = 0;
    if (!total)
        return DaoResult::ReadFailed;
    return listPage(
        *total, paging, page, size, pageCount,
        [&](Persistence& db, int p, int n, std::vector<std::string>& keys) { return spec.keys(db, p, n, sort, keys); },
        [&](const std::string& key) {
            View view{};
            if (spec.cachedView(*mCache, key, view) == Cache::kOk) {
                out.push_back(std::move(view));
                return;
            }
            Rec rec{};
            if (fillFromDatabase(
                    scopeOf(key), [&](Persistence& db) { return spec.read(db, key, rec); },
                    [&](Cache& c) { return spec.store(c, rec); }, [&](Cache& c) { return spec.drop(c, key); })
                != DaoResult::Ok)
                return;
            out.push_back(spec.view(rec));
        });
}

} // namespace Vantrel
