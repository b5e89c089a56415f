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
        <source>连接安全</source>
        <translation>Connection security</translation>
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
</TS>
