/*
 * Compares two Qt meta-objects and lists in words what the first declares and the second lacks or
 * declares differently. sameSurface compares the real Updater with FakeUpdater and expects an
 * empty list, while driftIsCaught puts small classes in the Updater's place and expects one known
 * entry for each. Neither updater is constructed, since the static meta-objects hold all that is
 * compared. The comparison runs one way: what only the fake has is not reported.
 */
#include "fakeupdater.h"
#include "updater.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QtTest>

// The test data travels in QVariant, so this pointer type must be known to the meta-type system
// before addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(const QMetaObject *)

// The UI tests' fake core must offer what the real Updater offers QML, so a renamed or added
// signal, slot, invokable or property of the Updater fails here rather than in the field.
static QStringList differences(const QMetaObject &real, const QMetaObject &fake)
{
    // Indexed by QMetaMethod::MethodType, which counts Method 0, Signal 1, Slot 2 and Constructor
    // 3, so the order matters.
    static const char *const kinds[] = {"method", "signal", "slot", "constructor"};
    QStringList found;
    // Starting at the offset leaves out what the class inherits, such as destroyed() and
    // deleteLater() from QObject.
    for (int i = real.methodOffset(); i < real.methodCount(); ++i) {
        const QMetaMethod method = real.method(i);
        if (method.access() != QMetaMethod::Public && method.methodType() != QMetaMethod::Signal)
            continue;
        const QByteArray signature = method.methodSignature();
        // A signature is the name with its parameter types, so a changed parameter type is
        // reported as a missing method. Kind, parameter names and return type are not part of it
        // and are compared separately below.
        const int index = fake.indexOfMethod(signature.constData());
        if (index < 0) {
            found << QStringLiteral("no %1 %2").arg(kinds[method.methodType()], signature);
            continue;
        }
        const QMetaMethod twin = fake.method(index);
        if (twin.methodType() != method.methodType())
            found << QStringLiteral("%1 is a %2, not a %3")
                         .arg(signature, kinds[twin.methodType()], kinds[method.methodType()]);
        if (twin.parameterNames() != method.parameterNames())
            found << QStringLiteral("%1 names its parameters %2, not %3")
                         .arg(signature, twin.parameterNames().join(','),
                              method.parameterNames().join(','));
        if (qstrcmp(twin.typeName(), method.typeName()) != 0)
            found << QStringLiteral("%1 returns %2, not %3")
                         .arg(signature, twin.typeName(), method.typeName());
    }
    for (int i = real.propertyOffset(); i < real.propertyCount(); ++i) {
        const QMetaProperty property = real.property(i);
        const int index = fake.indexOfProperty(property.name());
        if (index < 0) {
            found << QStringLiteral("no property %1").arg(property.name());
            continue;
        }
        const QMetaProperty twin = fake.property(index);
        if (qstrcmp(twin.typeName(), property.typeName()) != 0)
            found << QStringLiteral("property %1 is a %2, not a %3")
                         .arg(property.name(), twin.typeName(), property.typeName());
        if (property.hasNotifySignal() &&
            twin.notifySignal().methodSignature() != property.notifySignal().methodSignature())
            found << QStringLiteral("property %1 does not notify with %2")
                         .arg(property.name(), property.notifySignal().methodSignature());
    }
    return found;
}

class FakeUpdaterTest : public QObject
{
    Q_OBJECT

private slots:
    void sameSurface();
    void driftIsCaught_data();
    void driftIsCaught();
};

void FakeUpdaterTest::sameSurface()
{
    const QStringList found = differences(Updater::staticMetaObject, FakeUpdater::staticMetaObject);
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QStringLiteral("; "))));
}

// Small classes shaped like the Updater, each wrong in one way, against the fake as the model.
class MissingSignal : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int phase READ phase NOTIFY phaseChanged)
public:
    int phase() const { return 0; }
signals:
    void phaseChanged(int phase);
    void updateStarted();
};

class OtherParameterName : public QObject
{
    Q_OBJECT
signals:
    void updateDetail(int error, QString cause);
};

// CONSTANT means there is no notify signal to compare, which leaves the type as the one
// difference.
class OtherPropertyType : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString phase READ phase CONSTANT)
public:
    QString phase() const { return {}; }
};

class InvokableAsSlot : public QObject
{
    Q_OBJECT
public slots:
    bool saveDiagnostics(QString urlString) { return !urlString.isEmpty(); }
};

void FakeUpdaterTest::driftIsCaught_data()
{
    QTest::addColumn<const QMetaObject *>("real");
    QTest::addColumn<QString>("expected");
    QTest::newRow("added signal") << &MissingSignal::staticMetaObject
                                  << QStringLiteral("no signal updateStarted()");
    // In the message the fake's names come first and those of the class under comparison second.
    QTest::newRow("renamed parameter")
        << &OtherParameterName::staticMetaObject
        << QStringLiteral("updateDetail(int,QString) names its parameters error,reason, not "
                          "error,cause");
    QTest::newRow("property type") << &OtherPropertyType::staticMetaObject
                                   << QStringLiteral("property phase is a int, not a QString");
    QTest::newRow("slot or invokable")
        << &InvokableAsSlot::staticMetaObject
        << QStringLiteral("saveDiagnostics(QString) is a method, not a slot");
}

void FakeUpdaterTest::driftIsCaught()
{
    QFETCH(const QMetaObject *, real);
    QFETCH(QString, expected);
    // The whole list is compared, so a second, unexpected difference fails the row as well.
    QCOMPARE(differences(*real, FakeUpdater::staticMetaObject), QStringList{expected});
}

QTEST_GUILESS_MAIN(FakeUpdaterTest)

#include "tst_fakeupdater.moc"
