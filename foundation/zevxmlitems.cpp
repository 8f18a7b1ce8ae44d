/*
 * Copies property values from one object to another through Qt's meta-object system, walking the
 * source's class and reading and writing each value as a QVariant.
 */
#include "zevxmlitems.h"

#include <QMetaProperty>
#include <cstring>

void AssignPublishedValues(QObject* dest, const QObject* source, std::initializer_list<const char*> except)
{
    if (!dest || !source || dest == source)
        return;
    const QMetaObject* meta = source->metaObject();
    // Starts past QObject's own properties, so objectName is left alone.
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (!property.isWritable())
            continue;
        bool skip = false;
        for (const char* name : except)
            skip = skip || std::strcmp(name, property.name()) == 0;
        if (!skip)
            property.write(dest, property.read(source));
    }
}
