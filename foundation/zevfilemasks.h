// Named file-mask sets: a title and its comma-separated masks.
#pragma once
#include "zevxmlitems.h"
#include "zevxmlobject.h"

#include <QString>

class TZEVFileMaskItem : public TZEVXMLCollectionItem {
    Q_OBJECT
    Q_PROPERTY(QString Title MEMBER Title)
    Q_PROPERTY(QString FileExts MEMBER FileExts)
public:
    explicit TZEVFileMaskItem(QObject* parent = nullptr) : TZEVXMLCollectionItem(parent) {}
    QString Title;
    QString FileExts; // a mask, masks separated by ",", or a full path
};

class TZEVFileMaskCollection : public TZEVXMLItems<TZEVFileMaskItem> {
    Q_OBJECT
public:
    using TZEVXMLItems::TZEVXMLItems;
    // The FileExts of all items joined with "," (no second "," after one that ends a text).
    QString GetMasksText() const;
};
