<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>AboutDlg</name>
    <message>
        <source>All rights reserved.</source>
        <translation>Все права защищены.</translation>
    </message>
    <message>
        <source>Support:</source>
        <translation>Поддержка:</translation>
    </message>
</context>
<context>
    <name>AutoTool</name>
    <message>
        <source>Auto Fill</source>
        <translation>Автозамена</translation>
    </message>
</context>
<context>
    <name>EditDocument</name>
    <message>
        <source>This step cannot be undone: its pixels cannot be read back from the temporary folder.</source>
        <translation>Этот шаг нельзя отменить: его пиксели не удаётся прочитать из временной папки.</translation>
    </message>
    <message>
        <source>This step cannot be redone: its pixels cannot be read back from the temporary folder.</source>
        <translation>Этот шаг нельзя повторить: его пиксели не удаётся прочитать из временной папки.</translation>
    </message>
    <message>
        <source>The photo stays as it is.</source>
        <translation>Фотография остаётся как есть.</translation>
    </message>
</context>
<context>
    <name>FileProblem</name>
    <message>
        <source>The file or its folder does not exist.</source>
        <translation>Файл или его папка не существует.</translation>
    </message>
    <message>
        <source>Permission denied.</source>
        <translation>Доступ запрещён.</translation>
    </message>
    <message>
        <source>The disk is full.</source>
        <translation>Диск заполнен.</translation>
    </message>
    <message>
        <source>The disk is read-only.</source>
        <translation>Диск доступен только для чтения.</translation>
    </message>
    <message>
        <source>It is not an image the program can read.</source>
        <translation>Это не изображение, которое программа может прочитать.</translation>
    </message>
    <message>
        <source>The image is damaged or cut short.</source>
        <translation>Изображение повреждено или обрезано.</translation>
    </message>
    <message>
        <source>The image is too large.</source>
        <translation>Изображение слишком велико.</translation>
    </message>
    <message>
        <source>The program cannot write files of this type.</source>
        <translation>Программа не может записывать файлы этого типа.</translation>
    </message>
    <message>
        <source>An input or output error occurred.</source>
        <translation>Произошла ошибка ввода-вывода.</translation>
    </message>
    <message>
        <source>The program has too many files open.</source>
        <translation>У программы открыто слишком много файлов.</translation>
    </message>
    <message>
        <source>The image claims a size its file cannot hold.</source>
        <translation>Изображение заявляет размер, который его файл не может вместить.</translation>
    </message>
    <message>
        <source>It is a device, pipe or socket, not a file.</source>
        <translation>Это устройство, канал или сокет, а не файл.</translation>
    </message>
    <message>
        <source>It is a folder, not a file.</source>
        <translation>Это папка, а не файл.</translation>
    </message>
    <message>
        <source>Its symbolic links lead round in a circle.</source>
        <translation>Его символические ссылки ведут по кругу.</translation>
    </message>
</context>
<context>
    <name>FillTool</name>
    <message>
        <source>Filling was cancelled.</source>
        <translation>Заполнение отменено.</translation>
    </message>
    <message>
        <source>The area was not filled: %1</source>
        <translation>Область не заполнена: %1</translation>
    </message>
    <message>
        <source>Fill</source>
        <translation>Заполнение</translation>
    </message>
</context>
<context>
    <name>HelpDlg</name>
    <message>
        <source>Help</source>
        <translation>Справка</translation>
    </message>
    <message>
        <source>en</source>
        <comment>folder of the help pages written in this catalogue&apos;s language</comment>
        <translation>ru</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Add alternate Image</source>
        <translation>Добавить альтернативное изображение</translation>
    </message>
    <message>
        <source>Add alternate image of the same scene</source>
        <translation>Добавить альтернативное изображение этой же сцены</translation>
    </message>
    <message>
        <source>Add alternate images of the &lt;b&gt;same scene&lt;/b&gt;.</source>
        <translation>Добавьте альтернативное изображение &lt;b&gt;этой же сцены&lt;/b&gt;.</translation>
    </message>
    <message>
        <source>Auto mode</source>
        <translation>Автоматический режим</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Cannot read file %1.</source>
        <translation>Невозможно прочитать файл %1.</translation>
    </message>
    <message>
        <source>Cannot read image from clipboard.</source>
        <translation>Невозможно прочитать изображение из буфера обмена.</translation>
    </message>
    <message>
        <source>Cannot write file %1.</source>
        <translation>Невозможно записать файл %1.</translation>
    </message>
    <message>
        <source>Changes the general program settings</source>
        <translation>Изменяет общие настройки программы</translation>
    </message>
    <message>
        <source>Close this image</source>
        <translation>Закрыть это изображение</translation>
    </message>
    <message>
        <source>Copy image to clipboard</source>
        <translation>Копировать изображение в буфер обмена</translation>
    </message>
    <message>
        <source>Exit the application</source>
        <translation>Выйти из программы</translation>
    </message>
    <message>
        <source>File loaded</source>
        <translation>Файл загружен</translation>
    </message>
    <message>
        <source>File saved</source>
        <translation>Файл сохранён</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Справка</translation>
    </message>
    <message>
        <source>If the difference between a pixel&apos;s is larger than the threshold, the algorithm considers it as a foreground.&lt;br&gt;A larger threshold results in fewer foreground pixels. </source>
        <translation>Если разница между пикселями больше порога, алгоритм относит пиксель к переднему плану.&lt;br&gt;Чем больше порог, тем меньше пикселей переднего плана. </translation>
    </message>
    <message>
        <source>Images must have the same pixel format.</source>
        <translation>Изображения должны иметь одинаковый формат пикселей.</translation>
    </message>
    <message>
        <source>Inpainting...</source>
        <translation>Восстановление...</translation>
    </message>
    <message>
        <source>Load the image from clipboard</source>
        <translation>Загрузить изображение из буфера обмена</translation>
    </message>
    <message>
        <source>Manual mode</source>
        <translation>Ручной режим</translation>
    </message>
    <message>
        <source>Marker
Size</source>
        <translation>Размер
маркера</translation>
    </message>
    <message>
        <source>Moving the cursor allows you to see what is under this area.&lt;br&gt; If you have more than two images, selecting an image from the list allows you to change the donor area. </source>
        <translation>Перемещая курсор, можно увидеть, что находится под этой областью.&lt;br&gt; Если у вас больше двух изображений, выбор изображения в списке меняет донорскую область. </translation>
    </message>
    <message>
        <source>Quorvane</source>
        <translation>Quorvane</translation>
    </message>
    <message>
        <source>Normal View</source>
        <translation>Обычный размер</translation>
    </message>
    <message>
        <source>Open Image</source>
        <translation>Открыть изображение</translation>
    </message>
    <message>
        <source>Open an existing file</source>
        <translation>Открыть существующий файл</translation>
    </message>
    <message>
        <source>Open image.</source>
        <translation>Откройте изображение.</translation>
    </message>
    <message>
        <source>Read the tutorial</source>
        <translation>Прочитать руководство</translation>
    </message>
    <message>
        <source>Ready</source>
        <translation>Готово</translation>
    </message>
    <message>
        <source>Redo the previously undone action</source>
        <translation>Повторить отменённое действие</translation>
    </message>
    <message>
        <source>Remove Image</source>
        <translation>Удалить изображение</translation>
    </message>
    <message>
        <source>Remove selected image</source>
        <translation>Удалить выбранное изображение</translation>
    </message>
    <message>
        <source>Save As</source>
        <translation>Сохранить как</translation>
    </message>
    <message>
        <source>Save the image</source>
        <translation>Сохранить изображение</translation>
    </message>
    <message>
        <source>Save the image under a new name</source>
        <translation>Сохранить изображение под новым именем</translation>
    </message>
    <message>
        <source>Show HelpBar</source>
        <translation>Показывать панель подсказок</translation>
    </message>
    <message>
        <source>Show the application&apos;s About box</source>
        <translation>Показать сведения о программе</translation>
    </message>
    <message>
        <source>Show the application&apos;s Help</source>
        <translation>Показать справку программы</translation>
    </message>
    <message>
        <source>Show the application&apos;s Welcome </source>
        <translation>Показать окно приветствия </translation>
    </message>
    <message>
        <source>The image has been modified.
Do you want to save your changes?</source>
        <translation>Изображение было изменено.
Сохранить изменения?</translation>
    </message>
    <message>
        <source>Threshold</source>
        <translation>Порог</translation>
    </message>
    <message>
        <source>Undo the last action</source>
        <translation>Отменить последнее действие</translation>
    </message>
    <message>
        <source>View Original</source>
        <translation>Показать оригинал</translation>
    </message>
    <message>
        <source>Zoom In</source>
        <translation>Увеличить</translation>
    </message>
    <message>
        <source>Zoom Out</source>
        <translation>Уменьшить</translation>
    </message>
    <message>
        <source>Zoom to Fit</source>
        <translation>По размеру окна</translation>
    </message>
    <message>
        <source>%1 already exists.
Do you want to replace it?</source>
        <translation>%1 уже существует.
Заменить его?</translation>
    </message>
    <message>
        <source>%1 is not aligned: %2</source>
        <translation>%1 не выровнено: %2</translation>
    </message>
    <message>
        <source>the photos have too few details in common</source>
        <translation>у снимков слишком мало общих деталей</translation>
    </message>
    <message>
        <source>this photo does not seem to show the same scene</source>
        <translation>похоже, на этом снимке другая сцена</translation>
    </message>
    <message>
        <source>aligning it failed</source>
        <translation>выравнивание не удалось</translation>
    </message>
    <message>
        <source>The selected alternate could not be aligned to this photo: its pixels are copied from where they lie in it, not from where they match.</source>
        <translation>Выбранное альтернативное изображение не удалось выровнять с этим снимком: его пиксели копируются оттуда, где они лежат на нём, а не оттуда, где они совпадают.</translation>
    </message>
    <message>
        <source>File loaded without its damaged metadata, which the saved photo will lack</source>
        <translation>Файл загружен без повреждённых метаданных; в сохранённом снимке их не будет</translation>
    </message>
    <message>
        <source>&amp;Open...</source>
        <translation>&amp;Открыть...</translation>
    </message>
    <message>
        <source>&amp;Save</source>
        <translation>&amp;Сохранить</translation>
    </message>
    <message>
        <source>Save &amp;As...</source>
        <translation>Сохранить &amp;как...</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Закрыть</translation>
    </message>
    <message>
        <source>E&amp;xit</source>
        <translation>В&amp;ыход</translation>
    </message>
    <message>
        <source>&amp;Copy to Clipboard</source>
        <translation>&amp;Копировать в буфер обмена</translation>
    </message>
    <message>
        <source>&amp;Paste from Clipboard</source>
        <translation>&amp;Вставить из буфера обмена</translation>
    </message>
    <message>
        <source>&amp;Clear List</source>
        <translation>&amp;Очистить список</translation>
    </message>
    <message>
        <source>&amp;Undo</source>
        <translation>&amp;Отменить</translation>
    </message>
    <message>
        <source>&amp;Redo</source>
        <translation>&amp;Повторить</translation>
    </message>
    <message>
        <source>Pr&amp;eferences</source>
        <translation>&amp;Настройки</translation>
    </message>
    <message>
        <source>Zoom &amp;In</source>
        <translation>&amp;Увеличить</translation>
    </message>
    <message>
        <source>&amp;Normal View</source>
        <translation>&amp;Обычный размер</translation>
    </message>
    <message>
        <source>Zoom &amp;Out</source>
        <translation>У&amp;меньшить</translation>
    </message>
    <message>
        <source>Zoom to &amp;Fit</source>
        <translation>По &amp;размеру окна</translation>
    </message>
    <message>
        <source>&amp;About</source>
        <translation>&amp;О программе</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Справка</translation>
    </message>
    <message>
        <source>&amp;Welcome</source>
        <translation>&amp;Приветствие</translation>
    </message>
    <message>
        <source>Show Help&amp;Bar</source>
        <translation>Показывать панель по&amp;дсказок</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Файл</translation>
    </message>
    <message>
        <source>&amp;Recent Files</source>
        <translation>&amp;Последние файлы</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>&amp;Правка</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>&amp;Вид</translation>
    </message>
    <message>
        <source>%1%</source>
        <comment>zoom level in the status bar</comment>
        <translation>%1 %</translation>
    </message>
    <message>
        <source>%1 × %2</source>
        <comment>the photo&apos;s width and height in pixels</comment>
        <translation>%1 × %2</translation>
    </message>
    <message>
        <source>Remove &amp;Moving Objects</source>
        <translation>Убрать &amp;движущиеся объекты</translation>
    </message>
    <message>
        <source>Remove everything that moves, from the alternates that show the scene there</source>
        <translation>Убрать всё, что движется, взяв сцену из тех снимков, где она видна</translation>
    </message>
    <message>
        <source>Removing moving objects...</source>
        <translation>Удаление движущихся объектов...</translation>
    </message>
    <message>
        <source>Removing moving objects was cancelled.</source>
        <translation>Удаление движущихся объектов отменено.</translation>
    </message>
    <message>
        <source>Nothing moved between the photos.</source>
        <translation>Между снимками ничего не сдвинулось.</translation>
    </message>
    <message numerus="yes">
        <source>Removed %n moving object(s).</source>
        <translation>
            <numerusform>Убран %n движущийся объект.</numerusform>
            <numerusform>Убрано %n движущихся объекта.</numerusform>
            <numerusform>Убрано %n движущихся объектов.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Left %n object(s) as they are: the photos do not agree on what lies behind them.</source>
        <translation>
            <numerusform>%n объект оставлен как есть: снимки расходятся в том, что за ним.</numerusform>
            <numerusform>%n объекта оставлены как есть: снимки расходятся в том, что за ними.</numerusform>
            <numerusform>%n объектов оставлены как есть: снимки расходятся в том, что за ними.</numerusform>
        </translation>
    </message>
    <message>
        <source>&lt;b&gt;Remove Moving Objects&lt;/b&gt; replaces everything that moved at once, from the photos that show the scene there. </source>
        <translation>&lt;b&gt;Убрать движущиеся объекты&lt;/b&gt; заменяет всё, что сдвинулось, за один шаг, беря сцену из тех снимков, где она видна. </translation>
    </message>
    <message>
        <source>With two or more alternates, auto mode outlines only what the main photo shows and fills each region from the photo that shows the scene there. </source>
        <translation>Если альтернативных изображений два или больше, автоматический режим обводит только то, что есть лишь на основном снимке, и заполняет каждую область с того снимка, на котором там видна сцена. </translation>
    </message>
    <message>
        <source>&amp;Original</source>
        <translation>Ор&amp;игинал</translation>
    </message>
    <message>
        <source>&amp;Add Image...</source>
        <translation>&amp;Добавить изображение...</translation>
    </message>
    <message>
        <source>&amp;Remove Image</source>
        <translation>&amp;Удалить изображение</translation>
    </message>
    <message>
        <source>&amp;Manual</source>
        <translation>&amp;Ручной</translation>
    </message>
    <message>
        <source>A&amp;uto</source>
        <translation>&amp;Авто</translation>
    </message>
    <message>
        <source>&amp;Image</source>
        <translation>&amp;Изображение</translation>
    </message>
    <message>
        <source>Images (%1)</source>
        <translation>Изображения (%1)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>Все файлы (*)</translation>
    </message>
    <message>
        <source>&amp;Yes</source>
        <translation>&amp;Да</translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation>&amp;Нет</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Отмена</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Без имени</translation>
    </message>
    <message>
        <source>This is the photo being edited. Choose another photo of the same scene.</source>
        <translation>Это редактируемая фотография. Выберите другую фотографию той же сцены.</translation>
    </message>
    <message>
        <source>Adding the alternate was cancelled.</source>
        <translation>Добавление изображения отменено.</translation>
    </message>
    <message>
        <source>Remove Moving Objects</source>
        <translation>Удаление движущихся объектов</translation>
    </message>
    <message>
        <source>&amp;Fill</source>
        <translation>&amp;Заполнение</translation>
    </message>
    <message>
        <source>Fill mode</source>
        <translation>Режим заполнения</translation>
    </message>
    <message>
        <source>Filling was cancelled.</source>
        <translation>Заполнение отменено.</translation>
    </message>
    <message>
        <source>Paint over what to remove: the painted area is filled from its surroundings in this photo. </source>
        <translation>Закрасьте то, что нужно убрать: закрашенная область заполнится по её окружению на этом снимке. </translation>
    </message>
</context>
<context>
    <name>MarkerTool</name>
    <message>
        <source>Marker Stroke</source>
        <translation>Мазок маркера</translation>
    </message>
</context>
<context>
    <name>OutOfMemory</name>
    <message>
        <source>There is not enough memory.</source>
        <translation>Недостаточно памяти.</translation>
    </message>
</context>
<context>
    <name>QualityDlg</name>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Quality</source>
        <translation>Качество</translation>
    </message>
</context>
<context>
    <name>SettingsDlg</name>
    <message>
        <source>Application Language</source>
        <translation>Язык программы</translation>
    </message>
    <message>
        <source>Auto Adjust Marker Size</source>
        <translation>Подбирать размер маркера автоматически</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Preferences</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>A new language applies at the next start.</source>
        <translation>Новый язык будет применён при следующем запуске.</translation>
    </message>
    <message>
        <source>Off, the tools copy the other photos&apos; exact pixels, with their own exposure.</source>
        <translation>Если выключено, инструменты копируют точные пиксели других снимков, с их собственной экспозицией.</translation>
    </message>
    <message>
        <source>Match tones and blend edges</source>
        <translation>Согласовывать тона и сглаживать края</translation>
    </message>
</context>
<context>
    <name>SurroundFill</name>
    <message>
        <source>Too little of the photo lies around the area to fill it from.</source>
        <translation>Вокруг области слишком мало снимка, чтобы её заполнить.</translation>
    </message>
    <message>
        <source>The area to fill does not match the photo.</source>
        <translation>Область заполнения не соответствует снимку.</translation>
    </message>
    <message>
        <source>There is not enough memory to fill the area.</source>
        <translation>Не хватает памяти, чтобы заполнить область.</translation>
    </message>
</context>
<context>
    <name>SurroundFiller</name>
    <message>
        <source>Filling from the surroundings...</source>
        <translation>Заполнение по окружению...</translation>
    </message>
    <message>
        <source>Filled %1 pixels that no photo shows from the surroundings.</source>
        <translation>По окружению заполнено пикселей, которых не видно ни на одном снимке: %1.</translation>
    </message>
    <message>
        <source>Filling what no photo shows was cancelled.</source>
        <translation>Заполнение того, чего не видно ни на одном снимке, отменено.</translation>
    </message>
    <message>
        <source>What no photo shows was left as it was: %1</source>
        <translation>То, чего не видно ни на одном снимке, оставлено как было: %1</translation>
    </message>
</context>
<context>
    <name>TaskProgressDlg</name>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
</context>
<context>
    <name>WelcomeDlg</name>
    <message>
        <source>Empty email</source>
        <translation>Не указан адрес электронной почты</translation>
    </message>
    <message>
        <source>Join our newsletter to stay tuned about news, discounts and freebies.</source>
        <translation>Подпишитесь на нашу рассылку, чтобы узнавать о новостях, скидках и подарках.</translation>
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
        <source>Welcome</source>
        <translation>Добро пожаловать</translation>
    </message>
    <message>
        <source>Your Email:</source>
        <translation>Ваш e-mail:</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Removes moving objects from a photo by using other photos of the same scene.</source>
        <translation>Убирает движущиеся объекты с фотографии с помощью других снимков той же сцены.</translation>
    </message>
    <message>
        <source>The photo to open.</source>
        <translation>Фотография, которую нужно открыть.</translation>
    </message>
</context>
</TS>
