#include "cdevpihta.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "drv_message.h"
#include "failure_episode.h"

void CDevPihta::Init(sCOM_Link_dll *link) {
    Attach(link, kTagCount);
    const FILETIME created = GetTimeStamp();
    for (int i = 0; i < kTagCount; ++i) BuildTag(i, "DO " + std::to_string(i), DRV_ACCESS_READ_WRITE, VT_BOOL, created);
}

void CDevPihta::Poll() {
    const bool read = ReadBlock(kReqOutputs.data(), 8, kReplyOutputs, 0, kTagCount, kOutputs);
    DropOverdueWrites();
    // Without a good read there is no image to apply the writes to.
    if (read) DeliverWrites();
}

void CDevPihta::DecodeValue(int, int, int kind, int index) {
    if (kind != kOutputs) return;
    if (index == 0) {
        // Register 97 holds outputs 0 .. 15, register 98 outputs 16 .. 31.
        OutMask = static_cast<uint32_t>(ReplyRegister(0)) | (static_cast<uint32_t>(ReplyRegister(1)) << 16);
    }
    ShowOutput(index);
}

void CDevPihta::WriteTaken(int tag) { ShowOutput(tag); }

void CDevPihta::ShowOutput(int i) {
    // Any nonzero 16-bit word sets the output, the Automation -1 included.
    SetBool(i, WritePending(i) ? Tag(i).WriteValue.uiVal != 0 : ((OutMask >> i) & 1u) != 0);
}

void CDevPihta::DropOverdueWrites() {
    const std::vector<int> overdue = OverdueWrites();
    if (overdue.empty()) return;
    for (int i : overdue) {
        EndWrite(i);
        ShowOutput(i);
    }
    drv::ShowOperatorMessage(drv::DeviceLabel(pLink) + ": запись " + TagNames(overdue) + " не доставлена за " +
                             std::to_string(kWriteDeliveryBound.count()) + " с и отменена");
}

void CDevPihta::DeliverWrites() {
    std::vector<int> outputs;
    uint32_t image = OutMask;
    for (int i = 0; i < kTagCount; ++i) {
        if (!WritePending(i)) continue;
        outputs.push_back(i);
        const uint32_t bit = 1u << i;
        image = Tag(i).WriteValue.uiVal != 0 ? (image | bit) : (image & ~bit);
    }
    if (outputs.empty()) return;

    WriteFrame[7] = static_cast<uint8_t>(image >> 8);
    WriteFrame[8] = static_cast<uint8_t>(image);
    WriteFrame[9] = static_cast<uint8_t>(image >> 24);
    WriteFrame[10] = static_cast<uint8_t>(image >> 16);
    // Everything but the last CRC byte; Request writes address and CRC.
    std::memcpy(TxBuf, WriteFrame.data(), kWriteLength - 1);
    if (Request(pLink, kWriteLength, kReplyWrite)) {
        // Accepted: the module's outputs are the image written.
        OutMask = image;
        const FILETIME t = GetTimeStamp();
        for (int i : outputs) EndWrite(i);
        for (int i = 0; i < kTagCount; ++i) {
            MarkFresh(i, t);
            ShowOutput(i);
        }
        return;
    }
    if (LastVerdict == frames::Verdict::Exception) {
        // Refused: sending the same image again would be refused again, and
        // would go out whenever the module took it, however late.
        for (int i : outputs) {
            EndWrite(i);
            ShowOutput(i);
        }
        char code[4];
        std::snprintf(code, sizeof code, "%02X", static_cast<unsigned>(RxBuf[2]));
        drv::ShowOperatorMessage(drv::DeviceLabel(pLink) + ": устройство отклонило запись " + TagNames(outputs) +
                                 " (код исключения " + code + ")");
    }
    // Otherwise the writes stay pending and go out again after the next
    // good read, until their bound.
}
