<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>TForm4</name>
    <message>
        <source>无</source>
        <translation>None</translation>
    </message>
    <message>
        <source>附件名称</source>
        <translation>Attachment name</translation>
    </message>
    <message>
        <source>文件名称</source>
        <translation>File name</translation>
    </message>
    <message>
        <source>大小</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>标题</source>
        <translation>Subject</translation>
    </message>
    <message>
        <source>接收服务器</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>端口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>用户</source>
        <translation>User</translation>
    </message>
    <message>
        <source>密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>登录</source>
        <translation>Log in</translation>
    </message>
    <message>
        <source>接收指定邮件</source>
        <translation>Get message</translation>
    </message>
    <message>
        <source>直接解析邮件文件</source>
        <translation>Open message file</translation>
    </message>
    <message>
        <source>附件保存为</source>
        <translation>Save attachment as…</translation>
    </message>
    <message>
        <source>全部附件保存到…</source>
        <translation>Save all attachments to…</translation>
    </message>
    <message>
        <source>端口无效：请输入 1 到 65535 之间的数字</source>
        <translation>Invalid port: enter a number from 1 to 65535</translation>
    </message>
    <message>
        <source>登录失败：</source>
        <translation>Login failed: </translation>
    </message>
    <message>
        <source>登录成功</source>
        <translation>Logged in</translation>
    </message>
    <message>
        <source>请指定一个有效的邮件编号地址信息</source>
        <translation>Select a message in the mailbox list first</translation>
    </message>
    <message>
        <source>发生错误：</source>
        <translation>Error: </translation>
    </message>
    <message>
        <source>无标题  </source>
        <translation>No subject</translation>
    </message>
    <message>
        <source>标题：</source>
        <translation>Subject: </translation>
    </message>
    <message>
        <source>时间：</source>
        <translation>Date: </translation>
    </message>
    <message>
        <source>发送给：</source>
        <translation>To: </translation>
    </message>
    <message>
        <source>来自： </source>
        <translation>From: </translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>已保存到 %1：</source>
        <translation>Saved to %1:</translation>
    </message>
    <message>
        <source>（无）</source>
        <translation>(none)</translation>
    </message>
    <message>
        <source>未能保存：</source>
        <translation>Could not save:</translation>
    </message>
    <message>
        <source>无标题</source>
        <translation>No subject</translation>
    </message>
    <message>
        <source>邮件</source>
        <translation>message</translation>
    </message>
    <message>
        <source>未能保存 PDF：</source>
        <translation>Could not save the PDF: </translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>注销</source>
        <translation>Log out</translation>
    </message>
    <message>
        <source>记住密码</source>
        <translation>Remember password</translation>
    </message>
    <message>
        <source>已记住</source>
        <translation>Remembered</translation>
    </message>
    <message>
        <source>未能保存账户设置：</source>
        <translation>Could not save the account settings: </translation>
    </message>
    <message>
        <source>未能把密码存入密钥环：</source>
        <translation>Could not store the password in the keyring: </translation>
    </message>
    <message>
        <source>未能从密钥环读取密码：</source>
        <translation>Could not read the password from the keyring: </translation>
    </message>
    <message>
        <source>未能从密钥环删除密码：</source>
        <translation>Could not delete the password from the keyring: </translation>
    </message>
    <message>
        <source>大小：</source>
        <translation>Size: </translation>
    </message>
</context>
<context>
    <name>kv::TKvCaFileMenu</name>
    <message>
        <source>指定 CA 证书…</source>
        <translation>Choose CA certificate…</translation>
    </message>
    <message>
        <source>不使用指定的 CA 证书</source>
        <translation>Do not use a chosen CA certificate</translation>
    </message>
    <message>
        <source>指定 CA 证书</source>
        <translation>Choose CA certificate</translation>
    </message>
    <message>
        <source>证书 (*.pem *.crt *.cer);;所有文件 (*)</source>
        <translation>Certificates (*.pem *.crt *.cer);;All files (*)</translation>
    </message>
    <message>
        <source>连接安全（右键可指定 CA 证书）</source>
        <translation>Connection security (right-click to choose a CA certificate)</translation>
    </message>
    <message>
        <source>连接安全
CA 证书：</source>
        <translation>Connection security
CA certificate: </translation>
    </message>
</context>
<context>
    <name>kv::TKvFindBar</name>
    <message>
        <source>查找：</source>
        <translation>Find:</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>未找到</source>
        <translation>Not found</translation>
    </message>
</context>
<context>
    <name>kv::TKvHeaderLabel</name>
    <message>
        <source>复制</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>复制全部</source>
        <translation>Copy all</translation>
    </message>
</context>
<context>
    <name>kv::TKvRemoteContentBar</name>
    <message>
        <source>已阻止远程内容</source>
        <translation>Remote content blocked</translation>
    </message>
    <message>
        <source>显示远程内容</source>
        <translation>Show remote content</translation>
    </message>
</context>
<context>
    <name>kv::TKvStatusBar</name>
    <message>
        <source>未连接</source>
        <translation>Not connected</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>正在连接 %1…</source>
        <translation>Connecting to %1…</translation>
    </message>
    <message>
        <source>正在验证用户…</source>
        <translation>Checking the user…</translation>
    </message>
    <message>
        <source>正在等待服务器应答…</source>
        <translation>Waiting for the server…</translation>
    </message>
    <message>
        <source>正在接收邮件列表…</source>
        <translation>Receiving the mailbox list…</translation>
    </message>
    <message>
        <source>正在接收第 %1 封（0%）</source>
        <translation>Receiving message %1 (0%)</translation>
    </message>
    <message>
        <source>已接收第 %1 封</source>
        <translation>Received message %1</translation>
    </message>
    <message>
        <source>已登录 %1，共 %2 封邮件</source>
        <translation>Logged in to %1, %2 messages</translation>
    </message>
    <message>
        <source>已连接 %1</source>
        <translation>Connected to %1</translation>
    </message>
    <message>
        <source>正在注销…</source>
        <translation>Logging out…</translation>
    </message>
    <message>
        <source>已注销</source>
        <translation>Logged out</translation>
    </message>
    <message>
        <source>正在接收第 %1 封（%2%）</source>
        <translation>Receiving message %1 (%2%)</translation>
    </message>
    <message>
        <source>正在连接 %1…  服务器没有问候：端口 %2 通常需要 SSL/TLS，请在安全选项中选择“SSL/TLS”</source>
        <translation>Connecting to %1…  No greeting from the server: port %2 usually needs SSL/TLS; choose “SSL/TLS” as the security</translation>
    </message>
</context>
</TS>
