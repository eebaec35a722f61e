#pragma once

#include <QCoro/QCoroTask>

class QWidget;

// The question before cloud files are deleted, with its "本次启动不再显示" box. Once the box was
// ticked and a deletion confirmed, every later deletion in any cloud panel goes ahead without
// asking until the app ends.
class CosDeleteConfirmation {
public:
    // Yes at once while skipping; otherwise asks about `count` files. Only "确认删除" is a yes.
    static QCoro::Task<bool> ask(QWidget* context, int count);

    static bool skipping();
    // Tests start each case with the question asked again.
    static void resetSkipping();
};
