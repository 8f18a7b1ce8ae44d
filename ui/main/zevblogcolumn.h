// A log tree shown under one column headed "Message".
#pragma once
#include "foundation/zevcommon.h"

#include <QIdentityProxyModel>

// Rows and cells pass through from the source model unchanged; only the header text is replaced.
class TZEVBLogColumn : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == 0)
            return ZEVTranslate("Message");
        // Other sections, roles and the vertical header still get the source's answer.
        return QIdentityProxyModel::headerData(section, orientation, role);
    }
};
