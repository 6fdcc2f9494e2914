// The message keys, typed from the English catalogue's area modules (one
// import per area of AREAS), so that translating an unknown key is a type
// error. The Vietnamese modules are typed with `Messages` over their English
// twin: a key missing from one language, or only in one, fails the check too.
// A new area: its module in both languages, its name in AREAS, one import
// and one line of the union below.
import type a_nt from './en/nt'
import type a_cal from './en/cal'
import type a_fl from './en/fl'
import type a_kb from './en/kb'
import type a_ct from './en/ct'
import type a_jn from './en/jn'
import type a_tk from './en/tk'
import type a_pm from './en/pm'
import type a_lock from './en/lock'
import type a_sys from './en/sys'
import type a_gs from './en/gs'
import type a_common from './en/common'
import type a_bk from './en/bk'
import type a_ca from './en/ca'
import type a_smtp from './en/smtp'
import type a_trash from './en/trash'
import type a_auth from './en/auth'
import type a_today from './en/today'
import type a_sec from './en/sec'
import type a_sv from './en/sv'
import type a_av from './en/av'
import type a_ob from './en/ob'
import type a_upd from './en/upd'
import type a_sync from './en/sync'
import type a_an from './en/an'
import type a_ps from './en/ps'
import type a_tc from './en/tc'
import type a_ns from './en/ns'
import type a_scc from './en/scc'
import type a_reg from './en/reg'
import type a_de from './en/de'
import type a_err from './en/err'
import type a_clip from './en/clip'
import type a_mks from './en/mks'
import type a_tel from './en/tel'
import type a_al from './en/al'
import type a_dl from './en/dl'
import type a_perm from './en/perm'
import type a_pv from './en/pv'
import type a_sb from './en/sb'
import type a_pcm from './en/pcm'
import type a_io from './en/io'
import type a_pmp from './en/pmp'
import type a_dx from './en/dx'
import type a_mpd from './en/mpd'
import type a_dpv from './en/dpv'
import type a_np from './en/np'
import type a_pl from './en/pl'
import type a_si from './en/si'
import type a_li from './en/li'
import type a_pw from './en/pw'
import type a_ui from './en/ui'
import type a_as from './en/as'
import type a_cp from './en/cp'
import type a_au from './en/au'
import type a_gs2 from './en/gs2'
import type a_lp from './en/lp'
import type a_pcl from './en/pcl'
import type a_plw from './en/plw'
import type a_prio from './en/prio'
import type a_plugin from './en/plugin'
import type a_time from './en/time'
import type a_vc from './en/vc'
import type a_wv from './en/wv'
import type a_app from './en/app'
import type a_oa from './en/oa'
import type a_peb from './en/peb'
import type a_plo from './en/plo'
import type a_wc from './en/wc'
import type a_cf from './en/cf'
import type a_ics from './en/ics'
import type a_nm from './en/nm'
import type a_notes from './en/notes'
import type a_notify from './en/notify'
import type a_toast from './en/toast'

/** The texts of one area module, keyed exactly as its English twin. */
export type Messages<En extends Record<string, string>> = Record<keyof En, string>

export type MessageKey =
  | keyof typeof a_nt
  | keyof typeof a_cal
  | keyof typeof a_fl
  | keyof typeof a_kb
  | keyof typeof a_ct
  | keyof typeof a_jn
  | keyof typeof a_tk
  | keyof typeof a_pm
  | keyof typeof a_lock
  | keyof typeof a_sys
  | keyof typeof a_gs
  | keyof typeof a_common
  | keyof typeof a_bk
  | keyof typeof a_ca
  | keyof typeof a_smtp
  | keyof typeof a_trash
  | keyof typeof a_auth
  | keyof typeof a_today
  | keyof typeof a_sec
  | keyof typeof a_sv
  | keyof typeof a_av
  | keyof typeof a_ob
  | keyof typeof a_upd
  | keyof typeof a_sync
  | keyof typeof a_an
  | keyof typeof a_ps
  | keyof typeof a_tc
  | keyof typeof a_ns
  | keyof typeof a_scc
  | keyof typeof a_reg
  | keyof typeof a_de
  | keyof typeof a_err
  | keyof typeof a_clip
  | keyof typeof a_mks
  | keyof typeof a_tel
  | keyof typeof a_al
  | keyof typeof a_dl
  | keyof typeof a_perm
  | keyof typeof a_pv
  | keyof typeof a_sb
  | keyof typeof a_pcm
  | keyof typeof a_io
  | keyof typeof a_pmp
  | keyof typeof a_dx
  | keyof typeof a_mpd
  | keyof typeof a_dpv
  | keyof typeof a_np
  | keyof typeof a_pl
  | keyof typeof a_si
  | keyof typeof a_li
  | keyof typeof a_pw
  | keyof typeof a_ui
  | keyof typeof a_as
  | keyof typeof a_cp
  | keyof typeof a_au
  | keyof typeof a_gs2
  | keyof typeof a_lp
  | keyof typeof a_pcl
  | keyof typeof a_plw
  | keyof typeof a_prio
  | keyof typeof a_plugin
  | keyof typeof a_time
  | keyof typeof a_vc
  | keyof typeof a_wv
  | keyof typeof a_app
  | keyof typeof a_oa
  | keyof typeof a_peb
  | keyof typeof a_plo
  | keyof typeof a_wc
  | keyof typeof a_cf
  | keyof typeof a_ics
  | keyof typeof a_nm
  | keyof typeof a_notes
  | keyof typeof a_notify
  | keyof typeof a_toast
