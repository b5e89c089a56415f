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
    <message>
        <source>请重新登录</source>
        <translation>log in again</translation>
    </message>
    <message>
        <source>请输入用户名</source>
        <translation>Enter the user name</translation>
    </message>
    <message>
        <source>请输入密码</source>
        <translation>Enter the password</translation>
    </message>
    <message>
        <source>未使用账户文件：</source>
        <translation>The accounts file is not used: </translation>
    </message>
</context>
<context>
    <name>TKvPop3</name>
    <message>
        <source>需要重新登录（%1）</source>
        <translation>Sign in again (%1)</translation>
    </message>
    <message>
        <source>登录完成，可以关闭此页面</source>
        <translation>Signed in. You can close this page.</translation>
    </message>
    <message>
        <source>登录失败，请回到kvmail重试</source>
        <translation>Sign-in failed. Go back to kvmail and try again.</translation>
    </message>
    <message>
        <source>浏览器带回的登录请求不是本次发出的（state不符）</source>
        <translation>The browser came back with a sign-in that was not this one (state does not match)</translation>
    </message>
    <message>
        <source>登录被拒绝（%1）</source>
        <translation>Sign-in refused (%1)</translation>
    </message>
    <message>
        <source>浏览器登录超时，未收到回应</source>
        <translation>The browser sign-in timed out without an answer</translation>
    </message>
    <message>
        <source>登录已取消</source>
        <translation>Sign-in cancelled</translation>
    </message>
    <message>
        <source>授权服务器拒绝了请求（%1）</source>
        <translation>The authorization server refused the request (%1)</translation>
    </message>
    <message>
        <source>无法连接授权服务器（%1）</source>
        <translation>Cannot reach the authorization server (%1)</translation>
    </message>
    <message>
        <source>授权服务器的回应无效</source>
        <translation>The authorization server's answer is not valid</translation>
    </message>
    <message>
        <source>无法在127.0.0.1上等待浏览器的回应</source>
        <translation>Cannot wait for the browser on 127.0.0.1</translation>
    </message>
    <message>
        <source>尚未登录：请使用浏览器登录</source>
        <translation>Not signed in: sign in with the browser</translation>
    </message>
    <message>
        <source>该服务商没有设备登录地址</source>
        <translation>This provider has no device sign-in address</translation>
    </message>
    <message>
        <source>设备登录码已过期</source>
        <translation>The device sign-in code has expired</translation>
    </message>
    <message>
        <source>找不到该邮箱的POP3服务器，请手动填写服务器地址</source>
        <translation>No POP3 server found for this address; enter the server by hand</translation>
    </message>
    <message>
        <source>邮件地址无效</source>
        <translation>The mail address is not valid</translation>
    </message>
    <message>
        <source>该邮箱用授权码登录：请在邮箱网页版的设置中开启POP3服务并生成授权码，用授权码代替密码</source>
        <translation>This mailbox logs in with an authorization code: turn on POP3 in the web mail's settings, generate an authorization code there and use it in place of the password</translation>
    </message>
    <message>
        <source>该邮箱使用浏览器登录（OAuth 2.0），需要您在服务商处注册的客户端ID</source>
        <translation>This mailbox signs in in the browser (OAuth 2.0) and needs a client ID you registered with the provider</translation>
    </message>
    <message>
        <source>邮件 %1（%2 字节）超过 2 GiB 的下载上限，已跳过</source>
        <translation>Message %1 (%2 bytes) is above the 2 GiB download limit; skipped</translation>
    </message>
    <message>
        <source>邮件 %1（UID %3，%2 字节）超过 2 GiB 的下载上限，已跳过</source>
        <translation>Message %1 (UID %3, %2 bytes) is above the 2 GiB download limit; skipped</translation>
    </message>
    <message>
        <source>服务器的能力列表过大，连接已关闭</source>
        <translation>The server&apos;s capability list is too large; the connection was closed</translation>
    </message>
    <message>
        <source>正在使用中.....</source>
        <translation>Busy with another operation…</translation>
    </message>
    <message>
        <source>未指定有效的Pop3服务器</source>
        <translation>No valid POP3 server given</translation>
    </message>
    <message>
        <source>连接超时</source>
        <translation>Connection timed out</translation>
    </message>
    <message>
        <source>等待超时</source>
        <translation>The server did not answer in time</translation>
    </message>
    <message>
        <source>验证账户信息</source>
        <translation>Checking the account</translation>
    </message>
    <message>
        <source>验证用户的有效性</source>
        <translation>Checking the user name</translation>
    </message>
    <message>
        <source>验证用户密码</source>
        <translation>Checking the password</translation>
    </message>
    <message>
        <source>服务器的应答行过长，连接已关闭</source>
        <translation>The server sent a reply line that is too long; the connection was closed</translation>
    </message>
    <message>
        <source>邮件列表的条目过多，连接已关闭</source>
        <translation>The mailbox list has too many entries; the connection was closed</translation>
    </message>
    <message>
        <source>邮件数据超出所列大小过多，连接已关闭</source>
        <translation>The message is far larger than the server listed it; the connection was closed</translation>
    </message>
    <message>
        <source>邮件列表过大，连接已关闭</source>
        <translation>The mailbox list is too large; the connection was closed</translation>
    </message>
    <message>
        <source>服务器发送了未请求的数据，连接已关闭</source>
        <translation>The server sent data nobody asked for; the connection was closed</translation>
    </message>
    <message>
        <source>服务器关闭了连接</source>
        <translation>The server closed the connection</translation>
    </message>
    <message>
        <source>下载邮件时服务器关闭了连接</source>
        <translation>The server closed the connection during the download</translation>
    </message>
    <message>
        <source>连接失败: </source>
        <translation>Connection failed: </translation>
    </message>
    <message>
        <source>服务器不支持STLS: </source>
        <translation>The server does not support STLS: </translation>
    </message>
    <message>
        <source>STLS应答之后收到了多余的数据，连接已关闭</source>
        <translation>Unexpected data arrived after the STLS reply; the connection was closed</translation>
    </message>
    <message>
        <source>邮件列表中没有该邮件</source>
        <translation>The mailbox list has no such message</translation>
    </message>
    <message>
        <source>邮件列表中该邮件的大小无效</source>
        <translation>The mailbox list gives this message an invalid size</translation>
    </message>
    <message>
        <source>命令中含有换行符或空字符，未发送</source>
        <translation>The command contains a line break or a NUL character; it was not sent</translation>
    </message>
    <message>
        <source>服务器的问候无效: </source>
        <translation>The server&apos;s greeting is not valid: </translation>
    </message>
    <message>
        <source>连接未加密，该登录方式会以明文发送密码或令牌，已拒绝登录</source>
        <translation>The connection is not encrypted and this login method would send the password or token in the clear; the login was refused</translation>
    </message>
    <message>
        <source>服务器的问候中没有APOP时间戳</source>
        <translation>The server&apos;s greeting has no APOP time stamp</translation>
    </message>
    <message>
        <source>服务器不支持该登录方式: </source>
        <translation>The server does not offer this login method: </translation>
    </message>
    <message>
        <source>服务器的认证质询不符合协议</source>
        <translation>The server&apos;s authentication challenge breaks the protocol</translation>
    </message>
    <message>
        <source>服务器的认证质询过多，连接已关闭</source>
        <translation>The server sent too many authentication challenges; the connection was closed</translation>
    </message>
    <message>
        <source>服务器在认证完成之前就接受了登录</source>
        <translation>The server accepted the login before the authentication was complete</translation>
    </message>
    <message>
        <source>已取消</source>
        <translation>Cancelled</translation>
    </message>
    <message>
        <source>未知错误</source>
        <translation>Unknown error</translation>
    </message>
    <message>
        <source>尚未登录</source>
        <translation>Not logged in</translation>
    </message>
    <message>
        <source>无效的邮件编号</source>
        <translation>Invalid message number</translation>
    </message>
    <message>
        <source>无效的行数</source>
        <translation>Invalid number of lines</translation>
    </message>
    <message>
        <source>此系统不支持TLS</source>
        <translation>TLS is not available on this system</translation>
    </message>
    <message>
        <source>用户名或密码错误</source>
        <translation>Wrong user name or password</translation>
    </message>
    <message>
        <source>邮箱正被另一个会话使用，请稍后再试</source>
        <translation>The mailbox is in use by another session; try again later</translation>
    </message>
    <message>
        <source>登录过于频繁，服务器要求稍后再登录</source>
        <translation>Logged in too often; the server asks you to log in later</translation>
    </message>
    <message>
        <source>服务器暂时出现故障，请稍后再试</source>
        <translation>The server has a temporary fault; try again later</translation>
    </message>
    <message>
        <source>服务器出现故障，请联系邮件服务的管理员</source>
        <translation>The server has a fault; contact the mail service&apos;s administrator</translation>
    </message>
    <message>
        <source>证书颁发者未知</source>
        <translation>the certificate&apos;s issuer is unknown</translation>
    </message>
    <message>
        <source>证书与服务器名称不符</source>
        <translation>the certificate does not match the server name</translation>
    </message>
    <message>
        <source>证书已过期</source>
        <translation>the certificate has expired</translation>
    </message>
    <message>
        <source>证书尚未生效</source>
        <translation>the certificate is not valid yet</translation>
    </message>
    <message>
        <source>证书已被吊销</source>
        <translation>the certificate has been revoked</translation>
    </message>
    <message>
        <source>服务器没有出示证书</source>
        <translation>the server showed no certificate</translation>
    </message>
    <message>
        <source>证书无效</source>
        <translation>the certificate is not valid</translation>
    </message>
    <message>
        <source>无法读取CA证书文件 </source>
        <translation>Cannot read the CA certificate file </translation>
    </message>
    <message>
        <source>无法读取客户端证书文件 </source>
        <translation>Cannot read the client certificate file </translation>
    </message>
    <message>
        <source>无法读取客户端证书的私钥 </source>
        <translation>Cannot read the client certificate&apos;s key </translation>
    </message>
    <message>
        <source>该登录方式不能指定授权身份（authzid）</source>
        <translation>This login method cannot name an authorization identity (authzid)</translation>
    </message>
    <message>
        <source>服务器证书的指纹与设定的不符</source>
        <translation>The server&apos;s certificate does not have the fingerprint set for it</translation>
    </message>
    <message>
        <source>用户名或密码含有该登录方式不允许的控制字符</source>
        <translation>The user name or password contains a control character this login method does not allow</translation>
    </message>
    <message>
        <source>无法生成随机数</source>
        <translation>Cannot generate random numbers</translation>
    </message>
    <message>
        <source>服务器的认证质询不是有效的base64</source>
        <translation>The server&apos;s authentication challenge is not valid base64</translation>
    </message>
    <message>
        <source>服务器发来了多余的认证质询</source>
        <translation>The server sent an authentication challenge too many</translation>
    </message>
    <message>
        <source>服务器的SCRAM首条消息无效</source>
        <translation>The server&apos;s first SCRAM message is not valid</translation>
    </message>
    <message>
        <source>服务器的SCRAM随机数不以客户端随机数开头</source>
        <translation>The server&apos;s SCRAM nonce does not start with the client&apos;s nonce</translation>
    </message>
    <message>
        <source>服务器要求不支持的SCRAM扩展</source>
        <translation>The server asks for a SCRAM extension that is not supported</translation>
    </message>
    <message>
        <source>服务器的SCRAM迭代次数不在4096到1000000之间</source>
        <translation>The server&apos;s SCRAM iteration count is not between 4096 and 1000000</translation>
    </message>
    <message>
        <source>服务器拒绝了SCRAM认证: </source>
        <translation>The server refused the SCRAM authentication: </translation>
    </message>
    <message>
        <source>服务器签名不符</source>
        <translation>The server&apos;s signature does not match</translation>
    </message>
    <message>
        <source>SCRAM计算失败</source>
        <translation>The SCRAM computation failed</translation>
    </message>
    <message>
        <source>服务器拒绝了访问令牌: </source>
        <translation>The server refused the access token: </translation>
    </message>
    <message>
        <source>用户名或密码中含有换行符或空字符</source>
        <translation>The user name or password contains a line break or a NUL character</translation>
    </message>
    <message>
        <source>%1（%2）</source>
        <translation>%1 (%2)</translation>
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
        <source>%1，%2</source>
        <translation>%1; %2</translation>
    </message>
    <message>
        <source>%1：已连接，但服务器没有问候，可能是端口 %2 或安全选项“%3”与服务器不符</source>
        <translation>%1: connected, but the server never greeted; port %2 or the security setting “%3” may not be the server&apos;s</translation>
    </message>
    <message>
        <source>已连接，等待服务器问候…</source>
        <translation>Connected, waiting for the server&apos;s greeting…</translation>
    </message>
    <message>
        <source>已连接，等待服务器问候…  服务器没有问候：端口 %1 通常需要 SSL/TLS，请在安全选项中选择“SSL/TLS”</source>
        <translation>Connected, waiting for the server&apos;s greeting…  No greeting: port %1 usually needs SSL/TLS; choose “SSL/TLS” in the security setting</translation>
    </message>
</context>
</TS>
