#pragma once

#include "data/store/store_value_watch.h"

#include <QList>

// A watch of one list read from a store (see StoreWatch): value() holds the latest list after
// the first changed().
template <class T> using StoreListWatch = StoreValueWatch<QList<T>>;
