import QtQuick
import QtTest
import Halvorine
import Halvorine.Views

// Album tiles over the real artwork provider: what their pixels show.
TestCase {
    id: test
    name: "Covers"
    when: windowShown
    width: 400
    height: 260
    visible: true

    Rectangle {
        anchors.fill: parent
        color: "white"
    }
    Component {
        id: tileComponent
        AlbumTile { }
    }

    function tileFor(source, x) {
        const tile = createTemporaryObject(tileComponent, test, { x: x, y: 10, album: "A", artworkSource: source })
        verify(tile !== null)
        return tile
    }
    // Waits until the tile's request has its answer.
    function settled(tile) {
        const image = findChild(tile, "artworkImage")
        tryVerify(() => image.status !== Image.Loading && image.status !== Image.Null, 5000)
        wait(50)
        return findChild(tile, "tileArtwork")
    }
    function near(actual, expected, what) {
        verify(Math.abs(actual.r - expected.r) < 0.08 && Math.abs(actual.g - expected.g) < 0.08
               && Math.abs(actual.b - expected.b) < 0.08,
               what + ": " + actual + " is not near " + expected)
    }

    function test_aCoverAndAPlaceholderBothDraw() {
        const red = covers.addTrack("red")
        const bare = covers.addTrack("")
        const withCover = settled(tileFor("image://artwork/" + red + "/0", 0))
        const without = settled(tileFor("image://artwork/" + bare + "/0", 200))
        verify(withCover.hasPicture, "the file's cover arrived")
        verify(!without.hasPicture, "an empty answer is no picture")

        const shot = grabImage(test)
        // The 400×300 cover fits the 160 box as 160×120, centred: red in the
        // middle, nothing above it (fitted, never cropped).
        near(shot.pixel(80, 10 + 80), Qt.rgba(1, 0, 0, 1), "cover")
        near(shot.pixel(80, 10 + 5), Qt.rgba(1, 1, 1, 1), "above the fitted cover")
        // No picture: the tinted square, visibly not the background.
        const square = shot.pixel(200 + 12, 10 + 12)
        verify(square.r < 0.97 && square.r > 0.6, "placeholder square " + square)
        near(shot.pixel(200 + 170, 10 + 80), Qt.rgba(1, 1, 1, 1), "beside the tile")
    }

    function test_aNewRevisionShowsTheChangedCover() {
        const id = covers.addTrack("red")
        const tile = tileFor("image://artwork/" + id + "/0", 0)
        settled(tile)
        near(grabImage(test).pixel(80, 90), Qt.rgba(1, 0, 0, 1), "first cover")

        covers.replaceCover(id, "blue")
        tile.artworkSource = "image://artwork/" + id + "/1"
        settled(tile)
        tryVerify(() => {
            const now = grabImage(test).pixel(80, 90)
            return now.b > 0.9 && now.r < 0.1
        }, 5000, "the tile shows the new cover")
    }
}
