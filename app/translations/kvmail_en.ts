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
    <name>TMailboxWindow</name>
    <message>
        <source>%1：%2 封新邮件</source>
        <translation>%1: %2 new messages</translation>
    </message>
    <message>
        <source>正在收取 %1：%2/%3</source>
        <translation>Fetching %1: %2/%3</translation>
    </message>
    <message>
        <source>kvmail 邮箱</source>
        <translation>kvmail Mailbox</translation>
    </message>
    <message>
        <source>搜索（如 from:li 报告 is:unread）</source>
        <translation>Search (e.g. from:li report is:unread)</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>邮箱</source>
        <translation>Mailbox</translation>
    </message>
    <message>
        <source>收取</source>
        <translation>Fetch</translation>
    </message>
    <message>
        <source>标记</source>
        <translation>Flag</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>撤销</source>
        <translation>Undo</translation>
    </message>
    <message>
        <source>清空已删除</source>
        <translation>Empty Deleted</translation>
    </message>
    <message>
        <source>按会话</source>
        <translation>Threads</translation>
    </message>
    <message>
        <source>添加账户…</source>
        <translation>Add account…</translation>
    </message>
    <message>
        <source>账户设置…</source>
        <translation>Account settings…</translation>
    </message>
    <message>
        <source>没有这个账户：%1</source>
        <translation>No such account: %1</translation>
    </message>
    <message>
        <source>账户已保存</source>
        <translation>Account saved</translation>
    </message>
    <message>
        <source>此邮箱不属于任何账户</source>
        <translation>This mailbox belongs to no account</translation>
    </message>
    <message>
        <source>此邮箱不属于任何账户，无法收取</source>
        <translation>This mailbox belongs to no account; there is nothing to fetch from</translation>
    </message>
    <message>
        <source>收取失败：</source>
        <translation>Fetch failed: </translation>
    </message>
    <message>
        <source>无法收取</source>
        <translation>cannot fetch</translation>
    </message>
    <message>
        <source>正在收取 %1…</source>
        <translation>Fetching %1…</translation>
    </message>
    <message>
        <source>已取消</source>
        <translation>Cancelled</translation>
    </message>
    <message>
        <source>%1：没有新邮件</source>
        <translation>%1: no new mail</translation>
    </message>
    <message>
        <source>收件箱</source>
        <translation>Inbox</translation>
    </message>
    <message>
        <source>已删除</source>
        <translation>Deleted</translation>
    </message>
    <message>
        <source>无法打开邮箱索引</source>
        <translation>Cannot open the mailbox index</translation>
    </message>
    <message>
        <source>%1 封邮件</source>
        <translation>%1 messages</translation>
    </message>
    <message>
        <source>找到 %1 封</source>
        <translation>%1 found</translation>
    </message>
    <message>
        <source>已移到“已删除”（Ctrl+Z 撤销）</source>
        <translation>Moved to Deleted (Ctrl+Z undoes)</translation>
    </message>
    <message>
        <source>已撤销删除</source>
        <translation>Delete undone</translation>
    </message>
    <message>
        <source>“已删除”是空的</source>
        <translation>Deleted is empty</translation>
    </message>
    <message>
        <source>永久删除“已删除”中的 %1 封邮件？邮件文件将从磁盘上删除，服务器上的邮件不受影响。</source>
        <translation>Delete the %1 messages in Deleted for good? Their files are removed from the disk; the server&apos;s copies are not touched.</translation>
    </message>
    <message>
        <source>已永久删除 %1 封邮件</source>
        <translation>%1 messages deleted for good</translation>
    </message>
    <message>
        <source>没有未读邮件</source>
        <translation>No unread mail</translation>
    </message>
    <message>
        <source>此版本没有邮箱索引</source>
        <translation>This build has no mailbox index</translation>
    </message>
    <message>
        <source>没有设置了邮件文件夹的账户：请添加账户</source>
        <translation>No account has a mail folder: add an account</translation>
    </message>
</context>
<context>
    <name>kv::TKvAccountDialog</name>
    <message>
        <source>添加账户</source>
        <translation>Add account</translation>
    </message>
    <message>
        <source>账户设置</source>
        <translation>Account settings</translation>
    </message>
    <message>
        <source>存入桌面密钥环；留空则不变</source>
        <translation>Kept in the desktop keyring; leave empty to keep it</translation>
    </message>
    <message>
        <source>或：输出密码的命令，如 pass show mail</source>
        <translation>Or: a command that prints it, e.g. pass show mail</translation>
    </message>
    <message>
        <source> 分钟</source>
        <translation> min</translation>
    </message>
    <message>
        <source>不自动检查</source>
        <translation>Never</translation>
    </message>
    <message>
        <source>账户名</source>
        <translation>Account name</translation>
    </message>
    <message>
        <source>邮件地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>用户名</source>
        <translation>User</translation>
    </message>
    <message>
        <source>服务器</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>端口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>安全</source>
        <translation>Security</translation>
    </message>
    <message>
        <source>登录方式</source>
        <translation>Login method</translation>
    </message>
    <message>
        <source>密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>密码命令</source>
        <translation>Password command</translation>
    </message>
    <message>
        <source>邮件文件夹</source>
        <translation>Mail folder</translation>
    </message>
    <message>
        <source>检查间隔</source>
        <translation>Check every</translation>
    </message>
    <message>
        <source>账户名只能由字母、数字和 . _ - @ 组成</source>
        <translation>An account name has letters, digits, &quot;.&quot;, &quot;_&quot;, &quot;-&quot; and &quot;@&quot; only</translation>
    </message>
    <message>
        <source>请填写服务器</source>
        <translation>Enter the server</translation>
    </message>
    <message>
        <source>请填写用户名</source>
        <translation>Enter the user</translation>
    </message>
    <message>
        <source>自动检查需要邮件文件夹</source>
        <translation>Checking needs a mail folder</translation>
    </message>
    <message>
        <source>已有名为 %1 的账户</source>
        <translation>There is an account %1 already</translation>
    </message>
    <message>
        <source>账户已保存，但密码未能存入密钥环：%1</source>
        <translation>The account is saved, but the password could not go into the keyring: %1</translation>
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
    <name>kv::TKvMessageListModel</name>
    <message>
        <source>来自：</source>
        <translation>From: </translation>
    </message>
    <message>
        <source>时间：</source>
        <translation>Date: </translation>
    </message>
    <message>
        <source>主题：</source>
        <translation>Subject: </translation>
    </message>
    <message>
        <source>大小：</source>
        <translation>Size: </translation>
    </message>
    <message>
        <source>附件：%1 个</source>
        <translation>Attachments: %1</translation>
    </message>
    <message>
        <source>（无主题）</source>
        <translation>(no subject)</translation>
    </message>
    <message>
        <source>主题</source>
        <translation>Subject</translation>
    </message>
    <message>
        <source>发件人</source>
        <translation>From</translation>
    </message>
    <message>
        <source>日期</source>
        <translation>Date</translation>
    </message>
    <message>
        <source>大小</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>附件</source>
        <translation>Attachments</translation>
    </message>
    <message>
        <source>标记</source>
        <translation>Flagged</translation>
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
