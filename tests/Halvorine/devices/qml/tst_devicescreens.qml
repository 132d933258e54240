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
}
