#pragma once

// What lies under a point of a message bubble.
struct BubbleHit {
    enum class Kind {
        none, // outside the bubble
        body, // the bubble itself, nothing interactive
        header, // the speaker line (identity editor)
        thinking, // the reasoning block's title line
        image, // a thumbnail, `index` into the images
        file, // a file chip, `index` into the files
        citation, // a row of the citation list, `index` 0-based
        citationMarker, // a "〔n〕" chip in the answer, `index` is n
        copy,
        recall,
        remove,
        anchor,
        report,
        selectMark,
    };
    Kind kind = Kind::none;
    int index = -1;

    bool interactive() const { return kind != Kind::none && kind != Kind::body; }
};
