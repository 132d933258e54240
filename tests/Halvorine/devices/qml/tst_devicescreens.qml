import QtQuick
import QtQuick.Controls
import QtTest
import Halvorine
import Halvorine.Views

// The device screens in the window, offscreen. A temporary folder stands in
// for a mounted player. Test functions run in name order.
TestCase {
    id: test
    name: "DeviceScreens"
    when: windowShown

    property var mainWindow: null

    SignalSpy { id: heightSpy; signalName: "heightChanged" }

    function waitForSyncEnd() {
        const ended = [DeviceSyncController.Finished, DeviceSyncController.Failed]
        tryVerify(() => ended.includes(detailView().syncState), 20000)
        compare(detailView().syncState, DeviceSyncController.Finished,
                findChild(detailView(), "failureText").text)
    }

    Component {
        id: mainWindowComponent
        MainWindow {
            scenes: QtObject {
                function showSettings() { }
                function showAbout() { }
                function openMainWindow() { }
            }
        }
    }
    Component {
        id: menuHost
        Menu {
            id: host
            property alias slot: items
            MenuItem { text: "Host item" }
            DeviceMenuItems { id: items; menu: host; after: 1 }
        }
    }

    function initTestCase() {
        mainWindow = mainWindowComponent.createObject(null)
        mainWindow.show()
        tryVerify(() => findChild(mainWindow, "windowContent").item.windowState !== undefined)
    }
    function cleanupTestCase() {
        mainWindow.destroy()
    }
    function winState() { return findChild(mainWindow, "windowContent").item.windowState }
    function detailView() { return findChild(mainWindow, "detailColumn").item }
    function sheet() {
        const sheets = findChild(mainWindow, "windowContent").item.children
        for (let i = 0; i < sheets.length; ++i) {
            if (sheets[i].item && sheets[i].item.editor !== undefined)
                return sheets[i].item
        }
        return null
    }
    function showDevices() {
        winState().select(WindowState.Devices)
        tryVerify(() => findChild(mainWindow, "deviceList") !== null)
        // The screen's columns take their widths before anything is clicked.
        const detail = findChild(mainWindow, "detailColumn")
        tryVerify(() => Math.abs(detail.width - detail.SplitView.preferredWidth) < 1)
    }
    function clickNamed(root, name) {
        const item = findChild(root, name)
        verify(item !== null, name)
        verify(item.visible && item.enabled, name + " usable")
        clickLaidOut(item)
    }
    // A button that has just become visible is placed by its row a moment
    // later; clicked before that, the click lands on whatever sat there (on a
    // loaded machine, the Edit button beside Sync Now).
    function clickLaidOut(item) {
        tryVerify(() => item.width > 0
                  && item.parent.childAt(item.x + item.width / 2, item.y + item.height / 2) === item,
                  5000, item.objectName + " laid out")
        mouseClick(item)
    }

    function test_a_addingADeviceAndSyncingItThroughTheScreens() {
        deviceSupport.addTrack("One")
        deviceSupport.addTrack("Two")
        showDevices()
        verify(findChild(mainWindow, "noDevicesText").visible)
        verify(!findChild(mainWindow, "refreshDevicesButton").enabled)

        // No volume: nothing to add.
        clickNamed(mainWindow, "addDeviceButton")
        tryVerify(() => sheet() !== null && sheet().opened)
        verify(findChild(sheet().contentItem, "noVolumesText").visible)
        verify(!findChild(sheet().contentItem, "saveButton").enabled)

        // The player appears while the sheet is open; choosing it names it.
        deviceSupport.plugIn()
        const picker = findChild(sheet().contentItem, "volumePicker")
        tryVerify(() => picker.visible && picker.count === 2)
        picker.activated(1)
        compare(findChild(sheet().contentItem, "nameField").text, "PLAYER")
        compare(findChild(sheet().contentItem, "syncFolderPath").text, deviceSupport.devicePath)
        const save = findChild(sheet().contentItem, "saveButton")
        compare(save.text, "Add Device")
        tryVerify(() => save.enabled)
        mouseClick(save)
        tryVerify(() => sheet() === null)
        compare(deviceSupport.profiles().length, 1)

        // Selected and connected: a diff, then Sync Now.
        const list = findChild(mainWindow, "deviceList")
        tryCompare(list, "count", 1)
        mouseClick(list.itemAtIndex(0))
        tryCompare(winState(), "selectedDeviceID", deviceSupport.profiles()[0].id)
        tryVerify(() => detailView() && detailView().syncState === DeviceSyncController.Ready, 10000)
        compare(findChild(detailView(), "toAddText").text, "2 to add")
        const syncNow = findChild(detailView(), "syncNowButton")
        verify(syncNow.visible)
        clickLaidOut(syncNow)
        waitForSyncEnd()
        compare(findChild(detailView(), "resultText").text, "2 items added")
        verify(!syncNow.visible)
        const files = deviceSupport.deviceFiles()
        verify(files.some(f => f.startsWith("Music/") && f.endsWith("One.flac")), files)
        verify(files.indexOf(".zelto") >= 0, files)

        // Sync Again leads back to a ready diff with nothing to do.
        clickNamed(detailView(), "syncAgainButton")
        tryVerify(() => detailView().syncState === DeviceSyncController.Ready, 10000)
        compare(findChild(detailView(), "toAddText").text, "0 to add")
        verify(!findChild(detailView(), "disclosureButton").visible)
    }

    function test_b_syncNowAndCtrlReturnOnlyWhenReady() {
        showDevices()
        tryVerify(() => detailView() && detailView().syncState === DeviceSyncController.Ready, 10000)
        const before = deviceSupport.deviceFiles()

        deviceSupport.unplug()
        tryVerify(() => detailView().syncState === DeviceSyncController.Idle)
        verify(!findChild(detailView(), "syncNowButton").visible)
        verify(!findChild(detailView(), "ejectButton").enabled)
        compare(findChild(detailView(), "connectionText").text, "Not connected")
        mainWindow.requestActivate()
        tryVerify(() => mainWindow.active)
        keyClick(Qt.Key_Return, Qt.ControlModifier)
        wait(50)
        compare(detailView().syncState, DeviceSyncController.Idle)
        compare(deviceSupport.deviceFiles(), [])

        // Plugged in again: a diff without any action, and Ctrl+Return syncs.
        deviceSupport.addTrack("Three")
        deviceSupport.plugIn()
        tryVerify(() => detailView().syncState === DeviceSyncController.Ready, 10000)
        verify(findChild(detailView(), "ejectButton").enabled)
        keyClick(Qt.Key_Return, Qt.ControlModifier)
        waitForSyncEnd()
        verify(deviceSupport.deviceFiles().some(f => f.endsWith("Three.flac")))

        clickNamed(detailView(), "ejectButton")
        compare(deviceSupport.releases(), ["eject " + deviceSupport.devicePath])
    }

    function test_c_anOffListBitRateIsShownAndKept() {
        showDevices()
        const id = deviceSupport.profiles()[0].id
        deviceSupport.setBitrate(id, 1, 200)
        clickNamed(detailView(), "editDeviceButton")
        tryVerify(() => sheet() !== null && sheet().opened)
        const picker = findChild(sheet().contentItem, "bitratePicker")
        verify(picker.visible)
        compare(picker.currentIndex, -1)
        compare(picker.displayText, "200 kbps")
        const save = findChild(sheet().contentItem, "saveButton")
        compare(save.text, "Save")

        // An unsafe folder is refused with its reason; a safe one saves.
        const pods = findChild(sheet().contentItem, "podcastsFolderField")
        pods.text = "Music"
        pods.textEdited()
        verify(!save.enabled)
        verify(findChild(sheet().contentItem, "problemText").text.length > 0)
        pods.text = "Podcasts"
        pods.textEdited()
        tryVerify(() => save.enabled)
        mouseClick(save)
        tryVerify(() => sheet() === null)
        compare(deviceSupport.profiles()[0].transcodeBitrate, 200)
    }

    function test_d_theMenuHasThreeShapes() {
        deviceSupport.clearProfiles()
        const t1 = deviceSupport.addTrack("Four")
        const t2 = deviceSupport.addTrack("Five")
        const menu = createTemporaryObject(menuHost, mainWindow.contentItem)
        menu.slot.trackIDs = [t1, t2]
        const texts = () => {
            const result = []
            for (let i = 0; i < menu.count; ++i) {
                const item = menu.itemAt(i)
                result.push(item.text === undefined ? "-" : (item.subMenu ? item.subMenu.title : item.text))
            }
            return result
        }
        deviceSupport.addProfile("Whole", false, [])
        compare(texts(), ["Host item"])

        const one = deviceSupport.addProfile("Car & Home", true, [t2])
        tryCompare(menu, "count", 4)
        compare(texts(), ["Host item", "-", "Add to Car && Home", "Remove from Car && Home"])
        menu.itemAt(2).triggered()
        compare(deviceSupport.profiles()[1].manualTracks, 2)
        tryCompare(menu, "count", 3)
        compare(texts(), ["Host item", "-", "Remove from Car && Home"])

        deviceSupport.addProfile("Second", true, [])
        tryVerify(() => texts().join("|") === "Host item|-|Add to Device|Remove from Device")
        const addMenu = menu.itemAt(2).subMenu
        compare(addMenu.count, 1)
        compare(addMenu.itemAt(0).text, "Second")
        compare(menu.itemAt(3).subMenu.itemAt(0).text, "Car && Home")
    }

    // The device list by keyboard alone: Tab reaches it, the keys choose
    // the ringed current device, the Menu key opens its menu there, and Tab
    // goes on to the chosen device's buttons.
    function test_dk_theDeviceListByKeyboard() {
        showDevices()
        const profiles = deviceSupport.profiles()
        verify(profiles.length >= 2)
        const list = findChild(mainWindow, "deviceList")
        tryCompare(list, "count", profiles.length)
        mainWindow.requestActivate()
        findChild(mainWindow, "addDeviceButton").forceActiveFocus()
        for (let i = 0; i < 10 && !list.activeFocus; ++i)
            keyClick(Qt.Key_Tab)
        verify(list.activeFocus, "Tab reaches the device list")
        keyClick(Qt.Key_End)
        compare(winState().selectedDeviceID, list.itemAtIndex(list.count - 1).profileID)
        keyClick(Qt.Key_Home)
        compare(winState().selectedDeviceID, list.itemAtIndex(0).profileID)
        keyClick(Qt.Key_Down)
        compare(winState().selectedDeviceID, list.itemAtIndex(1).profileID)
        verify(findChild(list.itemAtIndex(1), "focusRing").visible, "the current device is ringed")
        verify(!findChild(list.itemAtIndex(0), "focusRing").visible)

        keyClick(Qt.Key_Menu)
        const menu = findChild(mainWindow, "deviceRowMenu")
        tryVerify(() => menu.opened)
        compare(menu.profileID, list.itemAtIndex(1).profileID)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !menu.visible)

        list.forceActiveFocus()
        tryVerify(() => detailView() !== null && findChild(detailView(), "editDeviceButton") !== null)
        const edit = findChild(detailView(), "editDeviceButton")
        for (let i = 0; i < 12 && !edit.activeFocus; ++i)
            keyClick(Qt.Key_Tab)
        verify(edit.activeFocus, "Tab goes on to the device's buttons")
    }

    function test_e_deletingTheSelectedDeviceClearsTheSelectionFirst() {
        showDevices()
        const profiles = deviceSupport.profiles()
        verify(profiles.length >= 2)
        const other = profiles[0].id
        const doomed = profiles[profiles.length - 1].id
        winState().selectDevice(doomed)
        tryCompare(winState(), "detail", WindowState.Device)
        const menu = findChild(mainWindow, "deviceRowMenu")

        // Another device goes: the selection stays.
        menu.profileID = other
        menu.itemAt(2).triggered()
        compare(winState().selectedDeviceID, doomed)

        menu.profileID = doomed
        menu.itemAt(2).triggered()
        compare(winState().selectedDeviceID, "")
        compare(winState().detail, WindowState.NoDeviceSelected)
        verify(!deviceSupport.profiles().some(p => p.id === doomed))
    }

    // Every header control inside the detail column, none over another.
    function checkHeaderLaidOut(label) {
        const view = detailView()
        const names = ["deviceName", "connectionText", "syncNowButton", "editDeviceButton", "ejectButton"]
        const boxes = {}
        for (const name of names) {
            const item = findChild(view, name)
            verify(item.visible, label + ": " + name + " shown")
            const box = item.mapToItem(view, 0, 0, item.width, item.height)
            verify(box.x >= 0 && box.x + box.width <= view.width + 0.5 && box.width > 0,
                   label + ": " + name + " inside the column (" + box.x + "+" + box.width + " of " + view.width + ")")
            boxes[name] = box
        }
        const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height
        for (let i = 0; i < names.length; ++i)
            for (let j = i + 1; j < names.length; ++j)
                verify(!overlaps(boxes[names[i]], boxes[names[j]]), label + ": " + names[i] + " over " + names[j])
        const connected = findChild(view, "connectionText")
        compare(connected.width >= connected.implicitWidth - 0.5, true, label + ": status text whole")
    }

    // A player with a long name, selected, with a ready diff.
    function selectFreshPlayer(name) {
        deviceSupport.clearProfiles()
        deviceSupport.plugIn()
        const id = deviceSupport.addProfile(name, false, [])
        showDevices()
        winState().selectDevice(id)
        tryVerify(() => detailView() && detailView().detail.profileID === id)
    }

    function test_f_theHeaderFitsTheColumnAtEveryWindowSize() {
        selectFreshPlayer("Walkman of the Whole Family and the Dog")
        tryVerify(() => detailView() && detailView().syncState === DeviceSyncController.Ready, 10000)
        const sizes = [[1100, 700], [mainWindow.minimumWidth, mainWindow.minimumHeight]]
        for (const [w, h] of sizes) {
            mainWindow.width = w
            mainWindow.height = h
            tryCompare(mainWindow, "width", w)
            wait(50)
            checkHeaderLaidOut(w + "x" + h)
        }
        mainWindow.width = 1100
        mainWindow.height = 700

        // The row's syncing ring fills its 20-point frame, not a few pixels of it.
        const ring = findChild(findChild(mainWindow, "deviceList").itemAtIndex(0), "syncingRing")
        verify(ring.availableWidth * ring.scale >= 14, "ring " + ring.availableWidth * ring.scale)
    }

    function test_g_theDisclosureOpensOverAMoment() {
        deviceSupport.addTrack("Four")
        selectFreshPlayer("Player")
        tryVerify(() => detailView().syncState === DeviceSyncController.Ready
                  && findChild(detailView(), "disclosureButton").visible, 10000)
        const list = findChild(detailView(), "changeList")
        detailView().detail.showDiffDetails = false
        tryCompare(list, "height", 0)
        heightSpy.target = list
        heightSpy.clear()
        clickNamed(detailView(), "disclosureButton")
        tryVerify(() => list.openHeight > 0 && list.height === list.openHeight, 2000)
        // Opened over several frames, not at once.
        verify(heightSpy.count >= 3, "height changes: " + heightSpy.count)
    }

    function test_h_theSubfolderPanelChoosesTheFolderShownOrMakesOne() {
        deviceSupport.clearProfiles()
        deviceSupport.plugIn()
        showDevices()
        clickNamed(mainWindow, "addDeviceButton")
        tryVerify(() => sheet() !== null && sheet().opened)
        const picker = findChild(sheet().contentItem, "volumePicker")
        tryVerify(() => picker.visible && picker.count === 2)
        picker.activated(1)
        const panel = findChild(sheet(), "folderPanel")

        // Nothing picked: Choose takes the volume shown, not its first subfolder.
        deviceSupport.makeFolder("Aaa first")
        clickNamed(sheet().contentItem, "chooseSubfolderButton")
        tryVerify(() => panel.opened)
        tryVerify(() => findChild(panel.contentItem, "folderList").count > 0)
        compare(findChild(panel.contentItem, "folderList").currentIndex, -1)
        clickNamed(panel.contentItem, "folderChooseButton")
        tryVerify(() => !panel.visible)
        compare(findChild(sheet().contentItem, "syncFolderPath").text, deviceSupport.devicePath)

        // A folder made in the panel is the one chosen.
        clickNamed(sheet().contentItem, "chooseSubfolderButton")
        tryVerify(() => panel.opened)
        clickNamed(panel.contentItem, "newFolderButton")
        const field = findChild(panel.contentItem, "newFolderName")
        tryVerify(() => field.visible)
        field.text = "Music Here"
        clickNamed(panel.contentItem, "createFolderButton")
        clickNamed(panel.contentItem, "folderChooseButton")
        tryVerify(() => !panel.visible)
        compare(findChild(sheet().contentItem, "syncFolderPath").text, deviceSupport.devicePath + "/Music Here")
        verify(deviceSupport.folderExists("Music Here"))
        sheet().close()
        tryVerify(() => sheet() === null)
    }

    // In the smallest window the editor is shorter than it would be, its form
    // scrolls, and the whole sheet with its buttons stays inside the window.
    function test_i_theEditorFitsTheSmallestWindow() {
        deviceSupport.clearProfiles()
        deviceSupport.plugIn()
        showDevices()
        mainWindow.width = mainWindow.minimumWidth
        mainWindow.height = mainWindow.minimumHeight
        tryCompare(mainWindow, "height", mainWindow.minimumHeight)
        clickNamed(mainWindow, "addDeviceButton")
        tryVerify(() => sheet() !== null && sheet().opened)
        const picker = findChild(sheet().contentItem, "volumePicker")
        tryVerify(() => picker.visible && picker.count === 2)
        picker.activated(1)
        waitForRendering(mainWindow.contentItem)
        const inside = (item) => {
            const r = item.mapToItem(null, 0, 0, item.width, item.height)
            return r.x >= 0 && r.y >= 0 && r.x + r.width <= mainWindow.width && r.y + r.height <= mainWindow.height
        }
        verify(inside(sheet().contentItem), "the sheet inside the window")
        verify(sheet().y >= mainWindow.menuBar.height, "the sheet below the menu bar: " + sheet().y)
        for (const name of ["saveButton", "cancelButton"]) {
            const button = findChild(sheet(), name)
            verify(button !== null && button.visible, name)
            verify(inside(button), name + " inside the window")
        }
        sheet().close()
        tryVerify(() => sheet() === null)
        mainWindow.width = 1100
        mainWindow.height = 700
    }
}
