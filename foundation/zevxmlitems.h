// Helpers for persistent classes: collections typed by their item class, look-up by a text
// key, and copying of published values.
#pragma once
#include "zevxmlobject.h"

#include <initializer_list>

// A collection of Item. The leaf class still declares Q_OBJECT (its name gives the XML tag):
//   class TZEVActions : public TZEVXMLItems<TZEVAction> { Q_OBJECT ... };
template <class Item>
class TZEVXMLItems : public TZEVXMLCollection {
public:
    explicit TZEVXMLItems(QObject* parent = nullptr) : TZEVXMLCollection(TZEVXMLItemClass::Of<Item>(), parent) {}
    Item* Add() { return static_cast<Item*>(TZEVXMLCollection::Add()); }
    Item* GetItem(int index) const { return ItemAs<Item>(index); }

    // The first item whose key member equals id without case; nullptr for an empty id or none.
    template <class Base>
    Item* FindByTextKey(const QByteArray& id, QByteArray Base::*key) const
    {
        if (id.isEmpty())
            return nullptr;
        for (int i = 0; i < Count(); ++i) {
            Item* item = GetItem(i);
            if ((item->*key).compare(id, Qt::CaseInsensitive) == 0)
                return item;
        }
        return nullptr;
    }
};

// Copies the value of every writable published property of source (its class and bases) to
// dest, which must be of the same class or a subclass, except the names listed. Objects held by
// read-only properties (nested lists and objects) are not touched.
void AssignPublishedValues(QObject* dest, const QObject* source, std::initializer_list<const char*> except = {});
