<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>SettingsDlg</name>
    <message>
        <source>Application Language</source>
        <translation>Язык программы</translation>
    </message>
    <message>
        <source>Auto Adjust Marker Size</source>
        <translation>Подбирать размер маркера</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>A new language applies at the next start.</source>
        <translation>Новый язык будет применён при следующем запуске.</translation>
    </message>
    <message>
        <source>Preferences</source>
        <translation>Настройки</translation>
    </message>
</context>
<context>
    <name>WelcomeDlg</name>
    <message>
        <source>Welcome</source>
        <translation>Добро пожаловать</translation>
    </message>
    <message>
        <source>Show this on startup</source>
        <translation>Показывать при запуске</translation>
    </message>
    <message>
        <source>Subscribe</source>
        <translation>Подписаться</translation>
    </message>
    <message>
        <source>Join our newsletter to stay tuned about news, discounts and freebies.</source>
        <translation>Подпишитесь на рассылку новостей.</translation>
    </message>
    <message>
        <source>Your Email:</source>
        <translation>Ваш адрес:</translation>
    </message>
    <message>
        <source>Empty email</source>
        <translation>Адрес не указан</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Хорошо</translation>
    </message>
</context>
<context>
    <name>QualityDlg</name>
    <message>
        <source>Quality</source>
        <translation>Качество</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отменить</translation>
    </message>
</context>
<context>
    <name>AboutDlg</name>
    <message>
        <source>OK</source>
        <translation>Хорошо</translation>
    </message>
</context>
</TS>
