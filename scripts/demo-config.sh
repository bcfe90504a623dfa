#!/usr/bin/env bash
# Prints the demo configuration for the simulated lines of scripts/run.sh, in
# the file's own encoding (windows-1251): COM1 Modbus (Sokol at 1, Orlan at 2,
# Kedr at 3, Pihta at 4), COM2 Vega (at 6), and a group of tags per device.
# Signal names carry the device's number in load order (0 Sokol .. 4 Vega).
set -euo pipefail
iconv -f UTF-8 -t WINDOWS-1251 <<'XML'
<?xml version="1.0" encoding="windows-1251" standalone="yes" ?>
<FILE NAME="Zem_OPS.cfg">
    <PRM_Elem SYSTTIME="0" LOCALTIME="1" />
    <PORTS_Elem>
        <PortElem NUM="1" SPEED="9600" PARITY="0" STOP="0" WAITTIME="300" PROTTYPE="0">
            <ModElem DLL="sokol_drv.so" NAME="Sokol [1]" ADDR="1" />
            <ModElem DLL="orlan_drv.so" NAME="Orlan [2]" ADDR="2" />
            <ModElem DLL="kedr_drv.so" NAME="Kedr [3]" ADDR="3" />
            <ModElem DLL="pihta_drv.so" NAME="Pihta [4]" ADDR="4" />
        </PortElem>
        <PortElem NUM="2" SPEED="9600" PARITY="0" STOP="0" WAITTIME="300" PROTTYPE="1">
            <ModElem DLL="vega_drv.so" NAME="Vega [6]" ADDR="6" />
        </PortElem>
    </PORTS_Elem>
    <TAGS_Elem>
        <OPC_Group_Elem GROUP_NAME="Сокол">
            <OPS_TagElem NAME="0_IN1" Source_is="1" Port="0" Device="0" NumInDev="8" />
            <OPS_TagElem NAME="0_IN2" Source_is="1" Port="0" Device="0" NumInDev="9" />
            <OPS_TagElem NAME="0_Обрыв IN3" Source_is="1" Port="0" Device="0" NumInDev="2" />
        </OPC_Group_Elem>
        <OPC_Group_Elem GROUP_NAME="Орлан">
            <OPS_TagElem NAME="1_EdgeCount" Source_is="1" Port="0" Device="1" NumInDev="2" />
            <OPS_TagElem NAME="1_Frequency" Source_is="1" Port="0" Device="1" NumInDev="3" />
        </OPC_Group_Elem>
        <OPC_Group_Elem GROUP_NAME="Кедр">
            <OPS_TagElem NAME="2_DI 0" Source_is="1" Port="0" Device="2" NumInDev="0" />
            <OPS_TagElem NAME="2_Cnt DI 0" Source_is="1" Port="0" Device="2" NumInDev="16" />
        </OPC_Group_Elem>
        <OPC_Group_Elem GROUP_NAME="Пихта">
            <OPS_TagElem NAME="3_DO 0" Source_is="1" Port="0" Device="3" NumInDev="0" />
            <OPS_TagElem NAME="3_DO 1" Source_is="1" Port="0" Device="3" NumInDev="1" />
            <OPS_TagElem NAME="3_DO 2" Source_is="1" Port="0" Device="3" NumInDev="2" />
        </OPC_Group_Elem>
        <OPC_Group_Elem GROUP_NAME="Вега">
            <OPS_TagElem NAME="4_Физ. велич. IN1" Source_is="1" Port="1" Device="0" NumInDev="0" />
            <OPS_TagElem NAME="4_Код АЦП IN1" Source_is="1" Port="1" Device="0" NumInDev="48" />
            <OPS_TagElem NAME="4_TTL DI1" Source_is="1" Port="1" Device="0" NumInDev="96" />
        </OPC_Group_Elem>
    </TAGS_Elem>
</FILE>
XML
