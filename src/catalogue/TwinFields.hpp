#pragma once
// The tables of the catalogue's twin classes: classes of one family with one shape (search and its
// results, a promotion viewed and selected, a transaction's steps, the cart's three changes, the
// store votes and reviews), each declared once for every class of its shape.

#include "catalogue/common/CatalogueFields.hpp"

namespace vernalo::catalogue {

template <class C>
constexpr auto kSearchFields = fields(field("term", &C::term, &C::setTerm));

template <class C>
constexpr auto kPromotionFields =
    fields(field("id", &C::id, &C::setId),
           field("promotion_name", &C::promotionName, &C::setPromotionName),
           field("creative_name", &C::creativeName, &C::setCreativeName),
           field("creative_slot", &C::creativeSlot, &C::setCreativeSlot));

template <class C>
constexpr auto kTransactionFields = fields(field("amount", &C::amount, &C::setAmount),
                                           field("currency", &C::currency, &C::setCurrency),
                                           field("category", &C::category, &C::setCategory),
                                           field("temp_transaction_id", &C::tempTransactionId,
                                                 &C::setTempTransactionId));

// A failed transaction: the transaction's properties and what went wrong.
template <class C>
constexpr auto kFailedTransactionFields =
    kTransactionFields<C>.then(field("error_code", &C::errorCode, &C::setErrorCode),
                               field("error_message", &C::errorMessage, &C::setErrorMessage));

template <class C>
constexpr auto kCartChangeFields = fields(field("items", &C::items, &C::setItems),
                                          field("cost", &C::cost, &C::setCost),
                                          field("currency", &C::currency, &C::setCurrency));

template <class C>
constexpr auto kStoreVoteFields = fields(field("store_name", &C::storeName, &C::setStoreName),
                                         field("source", &C::source, &C::setSource));

}  // namespace vernalo::catalogue
