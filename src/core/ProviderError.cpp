#include "ProviderError.h"

#include "Text.h"

namespace tv {

QString ProviderError::userText() const {
    switch (kind) {
    case Kind::missingKey:
        return QStringLiteral("请先在设置里填写 ") + backendName(backend) + QStringLiteral(" 的 API Key。");
    case Kind::http: {
        QString t = QStringLiteral("请求失败（HTTP ") + QString::number(status) + QStringLiteral("）");
        if (!body.isEmpty())
            t += QStringLiteral("：") + graphemePrefix(body, 300);
        return t;
    }
    case Kind::transient: return QStringLiteral("网络连接被中断：") + text;
    case Kind::other: return text;
    case Kind::cancelled: return QStringLiteral("已停止");
    case Kind::empty: return QStringLiteral("模型返回为空");
    }
    return text;
}

} // namespace tv
