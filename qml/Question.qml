import QtQuick 2.9

// A question answered Yes or No (No has the keyboard first: nothing is done by a stray Return).
MessageBox {
    question: true
    critical: false
}
